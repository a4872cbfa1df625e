// Must NOT type-check: each line misuses the API in a way the types catch.
import { always, eventually, tap, weighted, taps, inputText } from "@marrowtide/spec";

eventually(() => true).within(3, "minutes");
always(() => true).within(3, "steps");
tap({ on: "login" });
weighted([taps, 1]);
inputText({ into: "q", text: "x", replace: "yes" });
