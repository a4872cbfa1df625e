// Ready-made properties that hold for almost any app. Spread them into a
// spec's properties:
//
//   import { defaultProperties } from "@marrowtide/spec/defaults/properties";
//   defineSpec({ properties: { ...defaultProperties, "my property": always(p) } });

import { always, currentState, type Formula } from "../index";

/** The app reported no uncaught exception at any step. */
export const noUncaughtExceptions = (): Formula => always(() => currentState().exceptions.length === 0);

/** The device log shows no fatal (F) line from the app. */
export const noFatalLogs = (): Formula =>
  always(() => currentState().logs.every((entry) => entry.level !== "F"));

/** Every default property, by name. */
export const defaultProperties: Record<string, Formula> = {
  no_uncaught_exception: noUncaughtExceptions(),
  no_fatal_log: noFatalLogs(),
};
