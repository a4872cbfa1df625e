// The todo demo's spec with its generator wrapped in explore(): what
// explore_bench measures against the demo spec as it is.
import { defineSpec, explore } from "@marrowtide/spec";
import { todoActions, todoProperties } from "../../examples/todo/spec";

// Importing the demo spec runs its own defineSpec; this later call replaces
// its generator.
defineSpec({ properties: todoProperties, actions: explore(todoActions) });
