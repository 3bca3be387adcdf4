// Frames loaded and being loaded, by index: at most `capacity`, the least
// recently asked for dropped first. A load that fails is not kept.

export class FrameCache {
  constructor(load, capacity) {
    this.load = load;
    this.capacity = capacity;
    this.entries = new Map();  // index -> Promise of the frame, oldest first
  }

  get(index) {
    let entry = this.entries.get(index);
    if (entry) {
      this.entries.delete(index);
    } else {
      entry = this.load(index);
      entry.catch(() => {
        if (this.entries.get(index) === entry) this.entries.delete(index);
      });
    }
    this.entries.set(index, entry);
    while (this.entries.size > this.capacity) {
      this.entries.delete(this.entries.keys().next().value);
    }
    return entry;
  }

  // Starts loading these without waiting, and makes them the most recently
  // asked for, in order: those fetched ahead on an earlier call stay before
  // frames already shown. No more than capacity - 1, so that the frame
  // asked for last before the call stays too.
  prefetch(indices) {
    for (const index of indices.slice(0, this.capacity - 1)) {
      this.get(index).catch(() => {});
    }
  }
}
