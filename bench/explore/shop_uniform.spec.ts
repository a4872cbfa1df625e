// The shop demo's properties with uniform random taps: the baseline that
// explore_bench measures explore() against.
import { defineSpec, taps } from "@marrowtide/spec";
import { shopProperties } from "../../examples/shop/spec";

// Importing the demo spec runs its own defineSpec; this later call replaces
// its generator.
defineSpec({ properties: shopProperties, actions: taps });
