// Misuses the API at load time: always() of a number.
import { always, defineSpec, type Formula } from "@marrowtide/spec";

defineSpec({ properties: { broken: always(42 as unknown as Formula) } });
