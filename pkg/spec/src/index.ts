// @marrowtide/spec: the typed API a marrowtide spec is written against.
//
// A spec imports what it needs from here, builds its properties and action
// generators, and hands them to defineSpec(), which publishes them as the
// `properties` and `actions` globals the engine reads once the bundle has run:
//
//   import { always, actions, tap, byId, currentState, defineSpec, weighted, taps } from "@marrowtide/spec";
//
//   const loggedIn = () => currentState().snapshots.screen === "Home";
//   defineSpec({
//     properties: { "login reaches home": always(loggedIn) },
//     actions: weighted([3, taps], [1, actions(() => tap({ on: byId("login") }))]),
//   });
//
// Everything here is a thin, typed layer over the engine's `__marrowtide__`
// object; the engine runs the bundle with the standard ECMAScript built-ins
// only (no console, timers or modules).

/// <reference path="./env.d.ts" />

// ---- the state a step publishes -------------------------------------------

/** A JSON value as the app's SDK sent it. */
export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

/** An element's rectangle in device screen pixels. */
export interface Bounds {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface Point {
  x: number;
  y: number;
}

/**
 * A UI element of this step's hierarchy, as `find`/`findAll` return it. It
 * can be used directly as the target of tap or inputText (its centre and
 * the selector it was found with travel along).
 */
export interface Element extends Point {
  id: string;
  text: string;
  desc: string;
  class: string;
  clickable: boolean;
  enabled: boolean;
  checked: boolean;
  focused: boolean;
  selected: boolean;
  /** What a field holds now (web: inputs, text areas, selects; a password as asterisks). */
  value: string;
  /** Web: rendered and at least partly inside the viewport. */
  visible: boolean;
  /** Centre of the bounds (halves truncated toward zero). */
  x: number;
  y: number;
  readonly __marrowtideSelector: string;
  bounds: Bounds;
}

/** kind:value, with the kinds id, text, desc and descPrefix. */
export type Selector = `id:${string}` | `text:${string}` | `desc:${string}` | `descPrefix:${string}`;

export const byId = (value: string): Selector => `id:${value}`;
export const byText = (value: string): Selector => `text:${value}`;
export const byDesc = (value: string): Selector => `desc:${value}`;
export const byDescPrefix = (value: string): Selector => `descPrefix:${value}`;

export interface Accessibility {
  /** The first matching element in tree order; undefined without a match or a tree. */
  find(selector: Selector): Element | undefined;
  /** Every matching element in tree order; empty without a match or a tree. */
  findAll(selector: Selector): Element[];
  /** Every element of this step's tree, in tree order; empty without a tree. */
  all(): Element[];
}

/** The element a tap reached and the point it was made at. */
export interface Hit {
  id: string;
  text: string;
  desc: string;
  class: string;
  x: number;
  y: number;
  /** The target was scrolled into view first. */
  scrolled: boolean;
}

/** The action performed before this step, as the spec sees it. */
export type LastAction =
  | { kind: "Tap"; on?: string; text?: string; hit?: Hit }
  | { kind: "InputText"; on?: string; text?: string; hit?: Hit }
  | { kind: "Swipe"; on?: string; text?: string; from: Point; to: Point; durationMillis?: number }
  | { kind: "PressKey"; on?: string; text?: string; key: string }
  | { kind: "Wait"; on?: string; text?: string; durationMillis: number };

/** Log levels in rising order: V, D, I, W, E, F. */
export type LogLevel = "V" | "D" | "I" | "W" | "E" | "F";

export interface LogEntry {
  unixMillis: number;
  level: LogLevel | string;
  tag: string;
  message: string;
}

/** An uncaught exception the app reported since the previous step. */
export interface AppException {
  class: string;
  message: string;
  stackTrace: string;
  /** Absent when the app gave no time. */
  unixMillis?: number;
}

/** Snapshot name -> decoded value; a snapshot sent empty reads as undefined. */
export type Snapshots = Record<string, Json | undefined>;

export interface State<S extends Snapshots = Snapshots> {
  snapshots: S;
  ax: Accessibility;
  lastAction: LastAction | null;
  /** Milliseconds since the run started. */
  time: number;
  logs: LogEntry[];
  exceptions: AppException[];
}

/**
 * The latest step's state (the global `state`). Read it inside predicates,
 * extractors and generators; it does not exist while the spec loads.
 */
export function currentState<S extends Snapshots = Snapshots>(): State<S> {
  const s = (globalThis as { state?: State<S> }).state;
  if (s === undefined) throw new Error("@marrowtide/spec: no state yet (read it inside a predicate)");
  return s;
}

// ---- extractors and temporal formulas --------------------------------------

/** A value read out of every step's state; previous is the step before. */
export interface Extractor<T> {
  readonly current: T | undefined;
  readonly previous: T | undefined;
}

/** A predicate decides one observation; it reads the state, never arguments. */
export type Predicate = () => unknown;

export interface Formula {
  readonly __marrowtideFormula: true;
  readonly __marrowtideFormulaSpec: number;
  readonly __marrowtideIndex: number;
  /** This formula implies `consequent` (checked once this one holds). */
  implies(consequent: Formula): Formula;
  or(other: Formula): Formula;
  and(other: Formula): Formula;
  not(): Formula;
}

export type WithinUnit = "milliseconds" | "seconds" | "steps";

export interface EventuallyFormula extends Formula {
  /** Bounds the eventuality; a time unit and "steps" may be chained. */
  within(amount: number, unit: WithinUnit): EventuallyFormula;
}

// ---- actions and generators ---------------------------------------------------

/** Where to act: an element from find/findAll, a selector, or a point. */
export type Target = Element | Selector | Point;

export interface TapDescriptor {
  kind: "Tap";
  on: Target | null;
}
export interface InputTextDescriptor {
  kind: "InputText";
  into: Target | null;
  text: string | null;
  replace?: boolean;
}

/**
 * What inputText types and how: the text goes after the field's content
 * (the caret is put at its end), or with replace: true in place of it.
 */
export interface InputTextParams {
  into: Target;
  text: string;
  replace?: boolean;
}

/**
 * The keys pressKey names on every platform. "back" is Backspace on the
 * web and the system back key on Android; "selectAll" is web only. Other
 * strings go to the device unchanged (on Android a KEYCODE_ name).
 */
export type KeyName =
  | "back"
  | "home"
  | "enter"
  | "tab"
  | "up"
  | "down"
  | "left"
  | "right"
  | "escape"
  | "delete"
  | "selectAll";
export interface SwipeDescriptor {
  kind: "Swipe";
  from: Point | null;
  to: Point | null;
  durationMillis?: number;
}
export interface PressKeyDescriptor {
  kind: "PressKey";
  key: string | number | null;
}
export interface WaitDescriptor {
  kind: "Wait";
  durationMillis: number | null;
}
export type ActionDescriptor =
  | TapDescriptor
  | InputTextDescriptor
  | SwipeDescriptor
  | PressKeyDescriptor
  | WaitDescriptor;

/** Something the engine resolves into one action per step. */
export interface Generator {
  readonly __marrowtideActionGenerator: true;
  readonly __marrowtideKind: string;
}

/** What an actions() function may return: one descriptor, a list to pick from, or nothing. */
export type GenerateResult = ActionDescriptor | readonly ActionDescriptor[] | null | undefined;

/** A uniform pick from a list, for use inside an actions() function. */
export interface ListPicker<T> {
  generate(): T | undefined;
}

/** Tuning of explore(). */
export interface ExploreOptions {
  /**
   * How strongly less-tried actions are preferred: each candidate's chance is
   * multiplied by e^(-weight * score), where score counts the tries of its
   * (state, target) pair. 0 gives every candidate its usual chance; the
   * default is 20 (all but always the lowest score).
   */
  weight?: number;
}

interface Api {
  extract<T>(getter: (state: State) => T): Extractor<T>;
  always(p: Predicate | Formula): Formula;
  now(p: Predicate): Formula;
  next(p: Predicate): Formula;
  eventually(p: Predicate): EventuallyFormula;
  actions(generate: () => GenerateResult): Generator;
  weighted(...pairs: Array<readonly [number, Generator]>): Generator;
  explore(gen?: Generator, options?: ExploreOptions): Generator;
  from<T>(list: ArrayLike<T>): ListPicker<T>;
  tap(p: { on: Target }): TapDescriptor;
  inputText(p: InputTextParams): InputTextDescriptor;
  swipe(p: { from: Point; to: Point; durationMillis?: number }): SwipeDescriptor;
  pressKey(p: { key: KeyName | (string & {}) | number }): PressKeyDescriptor;
  wait(p: { durationMillis: number }): WaitDescriptor;
  taps: Generator;
  swipes: Generator;
  waitOnce: Generator;
  pressKeys: Generator;
}

function api(): Api {
  const a = (globalThis as { __marrowtide__?: Api }).__marrowtide__;
  if (a === undefined) {
    throw new Error("@marrowtide/spec: __marrowtide__ is missing (specs run inside marrowtide)");
  }
  return a;
}

/** A value read from every step's state, before the properties are evaluated. */
export const extract = <T>(getter: (state: State) => T): Extractor<T> => api().extract(getter);
/** The predicate (or formula) holds at this and every later step. */
export const always = (p: Predicate | Formula): Formula => api().always(p);
/** The predicate holds at the current step. */
export const now = (p: Predicate): Formula => api().now(p);
/** The predicate holds at the following step. */
export const next = (p: Predicate): Formula => api().next(p);
/** The predicate holds at this or a later step; bound it with within(). */
export const eventually = (p: Predicate): EventuallyFormula => api().eventually(p);

/** A generator that calls generate at every attempt. */
export const actions = (generate: () => GenerateResult): Generator => api().actions(generate);
/** Picks one generator by weight (non-positive weights are never picked). */
export const weighted = (...pairs: Array<readonly [number, Generator]>): Generator =>
  api().weighted(...pairs);
/**
 * Guided exploration: the candidate actions gen offers at this step (all of
 * them: every element taps could tap, every item an actions() list holds,
 * every branch of a weighted()), each chosen with its usual chance scaled
 * down by how often its (state, target) pair has been tried. A pair's score
 * is its own tries, or less when the state it led to last time still has
 * less-tried actions a few steps on; a target that has always led to the
 * same state elsewhere (a navigation bar) counts half a try on a screen
 * where it is new. Equal scores fall back to gen's own choice, uniform for
 * taps. Draws come from the run's seed like every other choice. Usable
 * wherever taps is; explore() alone explores taps.
 */
export const explore = (gen?: Generator, options?: ExploreOptions): Generator =>
  api().explore(gen, options);
/** A uniform pick from the first list.length elements of list. */
export const from = <T>(list: ArrayLike<T>): ListPicker<T> => api().from(list);

export const tap = (p: { on: Target }): TapDescriptor => api().tap(p);
export const inputText = (p: InputTextParams): InputTextDescriptor => api().inputText(p);
export const swipe = (p: { from: Point; to: Point; durationMillis?: number }): SwipeDescriptor =>
  api().swipe(p);
export const pressKey = (p: { key: KeyName | (string & {}) | number }): PressKeyDescriptor =>
  api().pressKey(p);
export const wait = (p: { durationMillis: number }): WaitDescriptor => api().wait(p);

/** A tap at the centre of a random clickable, enabled, non-empty element. */
export const taps: Generator = api().taps;
/** A 200-600 px swipe from a random element's centre, up, down, left or right. */
export const swipes: Generator = api().swipes;
/** A 500 ms wait. */
export const waitOnce: Generator = api().waitOnce;
/** The back key. */
export const pressKeys: Generator = api().pressKeys;

// ---- publishing the spec ---------------------------------------------------------

export interface SpecDefinition {
  /** Property name -> formula; each is checked at every step. */
  properties?: Record<string, Formula>;
  /** The root generator; without it no action is ever taken. */
  actions?: Generator;
  /**
   * Actions performed once after launch, in order, one per step, before the
   * generators take over (a login, a few fixed steps). Each is recorded as
   * an ordinary step. Targets are selectors or points (elements do not
   * exist yet while the spec loads); a setup action whose target is not on
   * the screen ends the run, naming the action.
   */
  setup?: readonly ActionDescriptor[];
}

/**
 * Publishes the spec: sets the `properties` and `actions` globals that the
 * engine reads after the bundle has run. Call it once, at the top level.
 */
export function defineSpec(spec: SpecDefinition): void {
  const g = globalThis as {
    properties?: Record<string, Formula>;
    actions?: Generator;
    setup?: readonly ActionDescriptor[];
  };
  g.properties = spec.properties ?? {};
  if (spec.actions !== undefined) g.actions = spec.actions;
  if (spec.setup !== undefined) g.setup = spec.setup;
}
