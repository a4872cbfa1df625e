// Properties of the shop demo, explored with the guided generator.
//
//   marrowtide test --platform web --spec examples/shop/spec.ts \
//     --bundle-id file://$PWD/examples/shop/index.html --duration 1m --seed 3
//
// The planted bug sits six taps deep (buy the deal, continue, continue,
// invoice, continue, place the order); explore() steers toward the actions
// not yet tried where they are, which gets there far more often than
// uniform random taps.
import { always, currentState, defineSpec, explore, extract, type Formula } from "@marrowtide/spec";
import { noUncaughtExceptions } from "@marrowtide/spec/defaults/properties";

interface CartItem {
  id: string;
  qty: number;
  price: number;
}

interface Checkout {
  step: "address" | "delivery" | "payment" | "review";
  address: string;
  delivery: string;
  /** The fee the delivery page quotes for the chosen option, in cents. */
  quote: number;
  fee: number;
  subtotal: number;
  total: number;
}

interface Order {
  number: number;
  total: number;
}

// What the app publishes through globalThis.marrowtide.snapshot.
interface ShopSnapshots {
  [name: string]: unknown;
  screen?: string;
  cart?: CartItem[];
  badge?: number;
  checkout?: Checkout | null;
  orders?: Order[];
  dialogs?: string[];
}

const snap = () => currentState().snapshots as ShopSnapshots;
const screen = extract((s) => (s.snapshots as ShopSnapshots).screen);
const checkout = extract((s) => (s.snapshots as ShopSnapshots).checkout ?? null);
const orders = extract((s) => (s.snapshots as ShopSnapshots).orders ?? []);

// The cart badge counts the items in the cart.
const badgeCountsCart = always(() => {
  const s = snap();
  return s.badge === (s.cart ?? []).reduce((n, item) => n + item.qty, 0);
});

// Checkout charges the fee quoted for the delivery chosen.
const checkoutChargesQuote = always(() => {
  const c = snap().checkout;
  return c == null || (c.fee === c.quote && c.total === c.subtotal + c.fee);
});

// An order placed from the review page charges what the review showed.
const placedFromReview = () => screen.current === "receipt" && screen.previous === "checkout/review";
const receiptMatchesReview = always(() => {
  if (!placedFromReview()) return true;
  const placed = orders.current ?? [];
  const reviewed = checkout.previous;
  return placed.length > 0 && reviewed != null && placed[placed.length - 1].total === reviewed.total;
});

// The Advanced dialog only ever opens from Settings.
const advancedOverSettings = always(() => {
  const d = snap().dialogs ?? [];
  return d.every((name, i) => name !== "advanced" || d[i - 1] === "settings");
});

export const shopProperties: Record<string, Formula> = {
  no_uncaught_exception: noUncaughtExceptions(),
  badge_counts_cart: badgeCountsCart,
  checkout_charges_quote: checkoutChargesQuote,
  receipt_matches_review: receiptMatchesReview,
  advanced_over_settings: advancedOverSettings,
};

defineSpec({ properties: shopProperties, actions: explore() });
