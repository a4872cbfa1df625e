// Must NOT type-check: each line misuses the API in a way the types catch.
import { always, eventually, tap, weighted, taps } from "@marrowtide/spec";

eventually(() => true).within(3, "minutes");
always(() => true).within(3, "steps");
tap({ on: "login" });
weighted([taps, 1]);
