// Loads the full record of every step of a run with a bounded number of requests in flight,
// so a long run neither floods the server nor freezes the page. Results are handed to the
// view in batches (at most one update per `flushMillis`) rather than one render per step.
// Steps asked for with `prioritize` (the one on screen) jump the queue.
//
// Records are aligned with the list positions: the record, null for a step that failed to
// load, or undefined while it is pending. One loader per run id; `stop` it when the id changes.
//
// Six requests at a time by default: the browser's own limit per host, so a step asked for
// with `prioritize` is sent at once rather than queued behind requests the browser holds back.
export class StepLoader {
  constructor({ count, fetchStep, onUpdate, concurrency = 6, flushMillis = 50 }) {
    this.count_ = count;
    this.fetchStep_ = fetchStep;
    this.onUpdate_ = onUpdate;
    this.concurrency_ = concurrency;
    this.flushMillis_ = flushMillis;
    this.records_ = new Array(count).fill(undefined);
    this.started_ = new Uint8Array(count);
    this.urgent_ = [];
    this.wanted_ = new Set();
    this.cursor_ = 0;
    this.inFlight_ = 0;
    this.done_ = 0;
    this.flushTimer_ = null;
    this.controller_ = new AbortController();
  }

  start() {
    this.pump_();
    if (this.count_ === 0) this.onUpdate_(this.records_, true);
  }

  // Stops loading; nothing is reported afterwards.
  stop() {
    this.controller_.abort();
    clearTimeout(this.flushTimer_);
    this.flushTimer_ = null;
  }

  // The run grew to `count` steps (a run still being written): loads the new ones too.
  // Records already loaded are kept. A smaller count is ignored.
  extend(count) {
    if (count <= this.count_ || this.controller_.signal.aborted) return;
    this.records_ = this.records_.concat(new Array(count - this.count_).fill(undefined));
    const started = new Uint8Array(count);
    started.set(this.started_);
    this.started_ = started;
    this.count_ = count;
    this.onUpdate_(this.records_.slice(), false);
    this.pump_();
  }

  // Loads these list positions next (the first one first).
  prioritize(...positions) {
    for (const pos of positions.reverse()) {
      if (pos >= 0 && pos < this.count_ && !this.started_[pos]) {
        this.urgent_.push(pos);
        this.wanted_.add(pos);
      }
    }
    this.pump_();
  }

  nextPosition_() {
    while (this.urgent_.length > 0) {
      const pos = this.urgent_.pop();
      if (!this.started_[pos]) return pos;
    }
    while (this.cursor_ < this.count_ && this.started_[this.cursor_]) this.cursor_++;
    return this.cursor_ < this.count_ ? this.cursor_ : -1;
  }

  pump_() {
    while (!this.controller_.signal.aborted && this.inFlight_ < this.concurrency_) {
      const pos = this.nextPosition_();
      if (pos < 0) return;
      this.started_[pos] = 1;
      this.inFlight_++;
      this.load_(pos);
    }
  }

  async load_(pos) {
    let record = null;
    try {
      record = await this.fetchStep_(pos, this.controller_.signal);
    } catch {
      record = null; // a step that fails to load counts as missing
    }
    this.inFlight_--;
    if (this.controller_.signal.aborted) return;
    this.records_[pos] = record;
    this.done_++;
    this.scheduleFlush_(this.wanted_.delete(pos));
    this.pump_();
  }

  // A step someone waits for, and the last one, are reported at once.
  scheduleFlush_(now) {
    const finished = this.done_ === this.count_;
    if (finished || now) {
      clearTimeout(this.flushTimer_);
      this.flushTimer_ = null;
      this.onUpdate_(this.records_.slice(), finished);
      return;
    }
    if (this.flushTimer_ !== null) return;
    this.flushTimer_ = setTimeout(() => {
      this.flushTimer_ = null;
      if (!this.controller_.signal.aborted) this.onUpdate_(this.records_.slice(), false);
    }, this.flushMillis_);
  }
}
