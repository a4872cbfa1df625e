import { libraryName } from "@marrowtide/spec";
import { defaultsName } from "@marrowtide/spec/defaults/properties";
(globalThis as any).names = [libraryName, defaultsName];
