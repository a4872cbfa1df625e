// Assigns something that is not a formula handle as a property.
import { defineSpec, type Formula } from "@marrowtide/spec";

defineSpec({ properties: { "not a formula": 5 as unknown as Formula } });
