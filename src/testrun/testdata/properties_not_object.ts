// properties is a number, not an object of named formulas.
import { defineSpec, waitOnce } from "@marrowtide/spec";

defineSpec({ properties: 5 as never, actions: waitOnce });
