// Where the frame lies on the canvas: canvas pixel = offset + frame pixel x
// scale, in the canvas's device pixels.

const LARGEST_SCALE = 64;

export class View {
  constructor() {
    this.scale = 1;
    this.x = 0;
    this.y = 0;
  }

  // The whole frame in the canvas, centred.
  fit(width, height, columns, rows) {
    this.scale = Math.min(width / columns, height / rows);
    this.centre(width, height, columns, rows);
  }

  // One frame pixel a device pixel, centred.
  actualSize(width, height, columns, rows) {
    this.scale = 1;
    this.centre(width, height, columns, rows);
  }

  centre(width, height, columns, rows) {
    this.x = Math.round((width - columns * this.scale) / 2);
    this.y = Math.round((height - rows * this.scale) / 2);
  }

  // Zooms by `factor` about the canvas point (px, py), which stays put.
  zoom(factor, px, py) {
    const scale = Math.min(Math.max(this.scale * factor, 1 / 64), LARGEST_SCALE);
    this.x = px - (px - this.x) * (scale / this.scale);
    this.y = py - (py - this.y) * (scale / this.scale);
    this.scale = scale;
  }

  pan(dx, dy) {
    this.x += dx;
    this.y += dy;
  }

  // The frame pixel [column, row] at canvas point (px, py).
  pixelAt(px, py) {
    return [Math.floor((px - this.x) / this.scale), Math.floor((py - this.y) / this.scale)];
  }

  // The canvas point of frame coordinates (fx, fy).
  pointOf(fx, fy) {
    return [this.x + fx * this.scale, this.y + fy * this.scale];
  }
}
