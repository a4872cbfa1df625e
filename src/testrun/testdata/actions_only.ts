// Actions and no properties: the run goes on, but checks nothing.
import { defineSpec, waitOnce } from "@marrowtide/spec";

defineSpec({ actions: waitOnce });
