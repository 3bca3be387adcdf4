// Playback at a chosen rate: `step` shows the next frame (a promise that
// settles once it is drawn); step k starts k/rate after the first, so that
// late timers do not add up, or at once when the steps fall behind (the
// schedule then runs on from there). A step that resolves false ends
// playback. The rate reached, frames drawn over seconds since playback
// started, goes to `onRate` with the frames drawn; `onChange` hears every
// start and stop.

export class Playback {
  constructor(step, onRate, onChange) {
    this.step = step;
    this.onRate = onRate;
    this.onChange = onChange;
    this.session = 0;
  }

  get running() {
    return this.session % 2 === 1;
  }

  start(rate) {
    if (this.running) this.session++;  // ends the loop that runs
    this.session++;
    this.onChange();
    this.run(this.session, rate);
  }

  stop() {
    if (this.running) {
      this.session++;
      this.onChange();
    }
  }

  async run(session, rate) {
    const started = performance.now();
    let drawn = 0;
    let due = started;
    while (this.session === session) {
      const more = await this.step();
      if (this.session !== session) break;
      drawn++;
      this.onRate(drawn / ((performance.now() - started) / 1000), drawn);
      if (!more) {
        this.stop();
        break;
      }
      due = Math.max(due + 1000 / rate, performance.now());
      await new Promise((resolve) => setTimeout(resolve, due - performance.now()));
    }
  }
}
