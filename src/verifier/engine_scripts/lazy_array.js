// Evaluated once per engine, before any spec code runs, so the built-ins it
// keeps are the originals even if a spec replaces the globals later.
//
// The factory makes a JSON array whose elements are decoded when first read:
// element(i) decodes element i, all() the whole array. It is an Array in
// every way a spec can ask (Array.isArray, JSON.stringify, iteration,
// methods). After a few single reads, and before any operation that needs
// every element (listing keys, a write, a delete, freezing), the rest is
// decoded in one go; elements already handed out stay the same objects.
(() => {
  const { apply, get, has, getOwnPropertyDescriptor, ownKeys, defineProperty, set, deleteProperty,
          preventExtensions, setPrototypeOf } = Reflect;
  const MakeArray = Array;
  const ToNumber = Number;
  const ToString = String;
  const IsInteger = Number.isInteger;
  const MakeProxy = Proxy;
  const Bytes = Uint8Array;
  const kSingleReads = 16;
  const kChunk = 8192;
  const push = Array.prototype.push;
  const arraySlice = Array.prototype.slice;
  return (length, element, all) => {
    const target = new MakeArray(length);
    const seen = new Bytes(length);
    let reads = 0;
    let whole = false;
    const put = (i, value) => {
      defineProperty(target, i, { value, writable: true, enumerable: true, configurable: true });
      seen[i] = 1;
    };
    const handler = {
      get: (t, key, receiver) => (touch(key), get(t, key, receiver)),
      has: (t, key) => (touch(key), has(t, key)),
      getOwnPropertyDescriptor: (t, key) => (touch(key), getOwnPropertyDescriptor(t, key)),
      ownKeys: (t) => (fill(), ownKeys(t)),
      defineProperty: (t, key, desc) => (fill(), defineProperty(t, key, desc)),
      set: (t, key, value, receiver) => (fill(), set(t, key, value, receiver)),
      deleteProperty: (t, key) => (fill(), deleteProperty(t, key)),
      preventExtensions: (t) => (fill(), preventExtensions(t)),
      setPrototypeOf: (t, proto) => (fill(), setPrototypeOf(t, proto)),
    };
    const fill = () => {
      if (whole) return;
      whole = true;
      const values = all();
      for (let i = 0; i < length; i++) if (seen[i]) values[i] = target[i];
      // Refilled through the engine's own push, in chunks that keep under
      // its argument limit: element by element cost more than the decoding.
      target.length = 0;
      if (length <= kChunk) {
        apply(push, target, values);
      } else {
        for (let i = 0; i < length; i += kChunk) {
          apply(push, target, apply(arraySlice, values, [i, i + kChunk]));
        }
      }
      // With no traps left the proxy forwards every operation to the full
      // array itself, without calling back into script.
      const traps = ownKeys(handler);
      for (let i = 0; i < traps.length; i++) deleteProperty(handler, traps[i]);
    };
    const touch = (key) => {
      if (whole || typeof key !== "string") return;
      const i = ToNumber(key);
      if (!IsInteger(i) || i < 0 || i >= length || seen[i] || ToString(i) !== key) return;
      if (++reads > kSingleReads) return fill();
      put(i, element(i));
    };
    return new MakeProxy(target, handler);
  };
})
