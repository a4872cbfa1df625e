// A small shop: a catalog, a cart, a four-page checkout, an account page,
// and a menu whose Settings dialog opens a nested Advanced dialog (dialogs
// are sheets: while one is open it is the whole screen). One bug is planted
// six actions deep, for the fuzzer to find:
//
//   An order paid by invoice is recorded without its delivery fee, so the
//   receipt charges less than the review page showed. Buy the deal, continue
//   past the address and the delivery (standard or express), pick invoice,
//   continue, place the order.
(function () {
  'use strict';

  const PRODUCTS = [
    { id: 'beans', name: 'Coffee beans, 1 kg', price: 2400 },
    { id: 'cups', name: 'Espresso cups', price: 1800 },
    { id: 'grinder', name: 'Hand grinder', price: 5900 },
    { id: 'kettle', name: 'Pour-over kettle', price: 4500 },
  ];
  const DEAL = 'beans';
  const MAX_QTY = 5;
  const ADDRESSES = { home: 'Home, 12 Elm Street', work: 'Work, 4 Dock Road' };
  // Delivery quotes in cents, by address.
  const QUOTES = {
    home: { standard: 499, express: 1299, pickup: 0 },
    work: { standard: 399, express: 999, pickup: 0 },
  };
  const DELIVERY_NAMES = { standard: 'Standard (3-5 days)', express: 'Express (next day)', pickup: 'Pick up in store' };
  const STEPS = ['address', 'delivery', 'payment', 'review'];

  const cart = []; // {id, qty}
  const settings = { currency: 'USD', tax: false };
  const orders = []; // placed orders: {number, total}
  let route = 'home';
  let productId = null;
  let order = null; // the checkout in progress
  let menuOpen = false;
  const dialogs = []; // open dialogs, innermost last
  let qty = 1; // the product page's quantity picker

  const $ = (id) => document.getElementById(id);
  const product = (id) => PRODUCTS.find((p) => p.id === id);

  function el(tag, props, ...children) {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(props || {})) {
      if (k === 'onclick') e.addEventListener('click', v);
      else if (k === 'text') e.textContent = v;
      else if (k in e && k !== 'type') e[k] = v;
      else e.setAttribute(k, v);
    }
    e.append(...children);
    return e;
  }

  function money(cents) {
    let amount = cents;
    if (settings.tax) amount = Math.round(amount * 1.2);
    if (settings.currency === 'EUR') return '€' + (amount * 0.92 / 100).toFixed(2);
    return '$' + (amount / 100).toFixed(2);
  }

  function subtotal() {
    return cart.reduce((sum, item) => sum + product(item.id).price * item.qty, 0);
  }

  function addToCart(id, n) {
    const item = cart.find((x) => x.id === id);
    if (item) item.qty = Math.min(MAX_QTY, item.qty + n);
    else cart.push({ id, qty: Math.min(MAX_QTY, n) });
  }

  function go(hash) {
    if (location.hash === hash) render();
    else location.hash = hash;
  }

  // ---- pages ----------------------------------------------------------------

  function homePage() {
    const deal = product(DEAL);
    return [
      el('h2', { text: "Today's deal" }),
      el('p', { className: 'deal', text: `${deal.name}, ${money(deal.price)}` }),
      el('div', { className: 'row' },
        el('button', { id: 'buy-deal', text: 'Buy it now', onclick: () => { addToCart(DEAL, 1); startCheckout(); } }),
        el('button', { id: 'browse', text: 'Browse the catalog', onclick: () => go('#/catalog') })),
    ];
  }

  function catalogPage() {
    return [
      el('h2', { text: 'Catalog' }),
      el('ul', { className: 'cards' }, ...PRODUCTS.map((p) =>
        el('li', {},
          el('span', { className: 'name', text: p.name }),
          el('span', { className: 'price', text: money(p.price) }),
          el('button', { id: `view-${p.id}`, text: 'Details', 'aria-label': `Details of ${p.name}`,
            onclick: () => { qty = 1; go(`#/product/${p.id}`); } }),
          el('button', { id: `add-${p.id}`, text: 'Add', 'aria-label': `Add ${p.name}`,
            onclick: () => { addToCart(p.id, 1); render(); } })))),
    ];
  }

  function productPage() {
    const p = product(productId);
    if (!p) return [el('p', { text: 'No such product.' })];
    return [
      el('h2', { text: p.name }),
      el('p', { text: money(p.price) }),
      el('div', { className: 'row' },
        el('button', { id: 'qty-dec', text: '−', 'aria-label': 'Fewer', onclick: () => { qty = Math.max(1, qty - 1); render(); } }),
        el('span', { className: 'qty', text: String(qty) }),
        el('button', { id: 'qty-inc', text: '+', 'aria-label': 'More', onclick: () => { qty = Math.min(MAX_QTY, qty + 1); render(); } })),
      el('div', { className: 'row' },
        el('button', { id: 'add-to-cart', text: 'Add to cart', onclick: () => { addToCart(p.id, qty); render(); } }),
        el('button', { id: 'back-catalog', text: 'Back to catalog', onclick: () => go('#/catalog') })),
    ];
  }

  function cartPage() {
    const rows = cart.map((item, i) => {
      const p = product(item.id);
      const row = i + 1;
      return el('li', {},
        el('span', { className: 'name', text: p.name }),
        el('button', { id: `dec-${row}`, text: '−', 'aria-label': `Fewer ${p.name}`,
          onclick: () => { item.qty = Math.max(1, item.qty - 1); render(); } }),
        el('span', { className: 'qty', text: String(item.qty) }),
        el('button', { id: `inc-${row}`, text: '+', 'aria-label': `More ${p.name}`,
          onclick: () => { item.qty = Math.min(MAX_QTY, item.qty + 1); render(); } }),
        el('button', { id: `remove-${row}`, text: 'Remove', 'aria-label': `Remove ${p.name}`,
          onclick: () => { cart.splice(cart.indexOf(item), 1); render(); } }));
    });
    return [
      el('h2', { text: 'Your cart' }),
      cart.length ? el('ul', { className: 'cart' }, ...rows) : el('p', { text: 'The cart is empty.' }),
      el('p', { className: 'total', text: `Subtotal ${money(subtotal())}` }),
      el('div', { className: 'row' },
        el('button', { id: 'checkout', text: 'Check out', disabled: cart.length === 0, onclick: startCheckout }),
        el('button', { id: 'continue', text: 'Continue shopping', onclick: () => go('#/catalog') })),
    ];
  }

  function accountPage() {
    return [
      el('h2', { text: 'Your orders' }),
      orders.length
        ? el('ul', { className: 'orders' }, ...orders.map((o) => el('li', { text: `Order ${o.number}: ${money(o.total)}` })))
        : el('p', { text: 'No orders yet.' }),
      el('button', { id: 'clear-history', text: 'Clear history', disabled: orders.length === 0,
        onclick: () => { orders.length = 0; render(); } }),
    ];
  }

  function receiptPage() {
    const last = orders[orders.length - 1];
    return [
      el('h2', { text: 'Thank you!' }),
      el('p', { text: last ? `Order ${last.number} is on its way: ${money(last.total)}.` : 'No order placed.' }),
      el('button', { id: 'shop-more', text: 'Shop some more', onclick: () => go('#/catalog') }),
    ];
  }

  // ---- checkout -------------------------------------------------------------

  function startCheckout() {
    order = { step: 'address', address: 'home', delivery: 'standard', fee: QUOTES.home.standard, payment: 'card' };
    go('#/checkout');
  }

  function setStep(step) {
    order.step = step;
    render();
  }

  function orderTotal() {
    return subtotal() + order.fee;
  }

  // What the invoice says: the goods (the planted bug: the delivery fee is
  // left out, so an invoiced order charges less than the review showed).
  function invoiceAmount() {
    return subtotal();
  }

  function radio(name, value, current, label, onpick) {
    return el('label', {},
      el('input', { type: 'radio', name, id: `${name}-${value}`, value, checked: value === current,
        onclick: () => onpick(value) }),
      ' ' + label);
  }

  function checkoutPage() {
    if (!order || cart.length === 0) return [el('p', { text: 'Nothing to check out.' })];
    const n = STEPS.indexOf(order.step) + 1;
    const head = el('h2', { text: `Checkout, step ${n} of ${STEPS.length}` });
    const back = (step) => el('button', { id: 'back', text: 'Back', onclick: () => setStep(step) });
    if (order.step === 'address') {
      return [head,
        ...Object.keys(ADDRESSES).map((a) => radio('address', a, order.address, ADDRESSES[a],
          (v) => { order.address = v; order.fee = QUOTES[v][order.delivery]; })),
        el('div', { className: 'row' },
          el('button', { id: 'back-to-cart', text: 'Back to cart', onclick: () => go('#/cart') }),
          el('button', { id: 'next', text: 'Continue', onclick: () => setStep('delivery') }))];
    }
    if (order.step === 'delivery') {
      const quotes = QUOTES[order.address];
      return [head,
        ...Object.keys(quotes).map((d) => radio('delivery', d, order.delivery,
          `${DELIVERY_NAMES[d]}, ${money(quotes[d])}`,
          (v) => { order.delivery = v; order.fee = quotes[v]; })),
        el('div', { className: 'row' }, back('address'),
          el('button', { id: 'next', text: 'Continue', onclick: () => setStep('payment') }))];
    }
    if (order.step === 'payment') {
      return [head,
        radio('payment', 'card', order.payment, 'Card', (v) => { order.payment = v; render(); }),
        radio('payment', 'invoice', order.payment, 'Invoice', (v) => { order.payment = v; render(); }),
        order.payment === 'card'
          ? el('input', { id: 'card-number', 'aria-label': 'Card number', placeholder: 'Card number' })
          : el('p', { text: 'We send the invoice with the parcel.' }),
        el('div', { className: 'row' }, back('delivery'),
          el('button', { id: 'next', text: 'Continue', onclick: () => setStep('review') }))];
    }
    return [head,
      el('p', { text: `${cart.length} item(s): ${money(subtotal())}` }),
      el('p', { text: `${DELIVERY_NAMES[order.delivery]} to ${ADDRESSES[order.address]}: ${money(order.fee)}` }),
      order.payment === 'invoice'
        ? el('p', { text: 'Paid by invoice, sent with the parcel.' })
        : el('p', { text: 'Paid by card on dispatch.' }),
      el('p', { className: 'total', text: `Total ${money(orderTotal())}` }),
      el('div', { className: 'row' }, back('payment'),
        el('button', { id: 'place-order', text: 'Place order', onclick: placeOrder }))];
  }

  function placeOrder() {
    const total = order.payment === 'invoice' ? invoiceAmount() : orderTotal();
    orders.push({ number: 1000 + orders.length + 1, total });
    cart.length = 0;
    order = null;
    go('#/receipt');
  }

  // ---- menu and dialogs -----------------------------------------------------

  function openDialog(name) {
    menuOpen = false;
    dialogs.push(name);
    render();
  }

  function closeDialog() {
    dialogs.pop();
    render();
  }

  function dialogBody(name) {
    if (name === 'settings') {
      const cur = (c) => radio('currency', c.toLowerCase(), settings.currency.toLowerCase(), c,
        () => { settings.currency = c; render(); });
      return [el('h3', { text: 'Settings' }), cur('USD'), cur('EUR'),
        el('div', { className: 'row' },
          el('button', { id: 'open-advanced', text: 'Advanced…', onclick: () => openDialog('advanced') }),
          el('button', { id: 'settings-close', text: 'Close', onclick: closeDialog }))];
    }
    if (name === 'advanced') {
      return [el('h3', { text: 'Advanced settings' }),
        el('label', {},
          el('input', { type: 'checkbox', id: 'opt-tax', checked: settings.tax,
            onclick: (e) => { settings.tax = e.target.checked; render(); } }),
          ' Show prices with tax'),
        el('div', { className: 'row' },
          el('button', { id: 'advanced-done', text: 'Done', onclick: closeDialog }))];
    }
    return [el('h3', { text: 'Help' }),
      el('p', { text: 'Add things to the cart, then check out from the cart.' }),
      el('button', { id: 'help-close', text: 'Close', onclick: closeDialog })];
  }

  function renderDialogs() {
    const layer = $('dialogs');
    layer.textContent = '';
    for (const name of dialogs) {
      // Only the innermost dialog shows; it is left by its own buttons.
      const shown = name === dialogs[dialogs.length - 1];
      layer.append(el('div', { className: 'sheet', hidden: !shown },
        el('div', { className: 'dialog', role: 'dialog', 'aria-label': name }, ...dialogBody(name))));
    }
  }

  // ---- rendering ------------------------------------------------------------

  function parseRoute() {
    const parts = location.hash.replace(/^#\/?/, '').split('/');
    route = parts[0] || 'home';
    productId = route === 'product' ? parts[1] : null;
    if (route !== 'checkout') order = null; // leaving the checkout abandons it
  }

  function screenName() {
    if (dialogs.length) return dialogs[dialogs.length - 1];
    if (route === 'checkout' && order && cart.length) return `checkout/${order.step}`;
    return route;
  }

  function render() {
    const pages = { home: homePage, catalog: catalogPage, product: productPage, cart: cartPage,
      checkout: checkoutPage, account: accountPage, receipt: receiptPage };
    $('page').replaceChildren(...(pages[route] || homePage)());
    $('cart-badge').textContent = String(cart.reduce((n, item) => n + item.qty, 0));
    for (const a of document.querySelectorAll('.tabs a')) {
      a.classList.toggle('current', a.id === `nav-${route}`);
    }
    $('menu').hidden = !menuOpen;
    $('menu-button').setAttribute('aria-expanded', String(menuOpen));
    renderDialogs();
    document.body.classList.toggle('sheet-open', dialogs.length > 0);
  }

  $('menu-button').addEventListener('click', () => { menuOpen = !menuOpen; render(); });
  $('menu-settings').addEventListener('click', () => openDialog('settings'));
  $('menu-help').addEventListener('click', () => openDialog('help'));
  // A click anywhere else closes the menu.
  document.addEventListener('click', (e) => {
    if (menuOpen && !e.target.closest('.menu')) { menuOpen = false; render(); }
  });
  window.addEventListener('hashchange', () => { parseRoute(); render(); });

  // State published to marrowtide at every step (absent outside a test run).
  const mt = globalThis.marrowtide;
  if (mt && typeof mt.snapshot === 'function') {
    mt.snapshot('screen', screenName);
    mt.snapshot('cart', () => cart.map((item) => ({ id: item.id, qty: item.qty, price: product(item.id).price })));
    mt.snapshot('badge', () => Number($('cart-badge').textContent));
    mt.snapshot('checkout', () => order && {
      step: order.step,
      address: order.address,
      delivery: order.delivery,
      quote: QUOTES[order.address][order.delivery],
      fee: order.fee,
      subtotal: subtotal(),
      total: orderTotal(),
    });
    mt.snapshot('orders', () => orders.map((o) => ({ number: o.number, total: o.total })));
    mt.snapshot('settings', () => ({ currency: settings.currency, tax: settings.tax }));
    mt.snapshot('dialogs', () => dialogs.slice());
    mt.snapshot('menu_open', () => menuOpen);
  }

  parseRoute();
  render();
})();
