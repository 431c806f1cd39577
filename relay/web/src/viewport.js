// SPDX-License-Identifier: Apache-2.0
// Zoom and pan around noVNC, which only scales the remote screen to fit its
// element: the element is made as large as the zoom asks and the stage
// around it scrolls. Pinching zooms and two fingers pan while zoomed in,
// both taken from noVNC's own gesture events before it sees them; with the
// view at its fitting size, two fingers still scroll the remote screen.

const MAX_ZOOM = 6; // times the fitting scale

export class Viewport {
  // `stage` scrolls (overflow: auto); `screen`, inside it, is noVNC's element.
  constructor(stage, screen) {
    this.stage = stage;
    this.screen = screen;
    this.fbWidth = 0;
    this.fbHeight = 0;
    this.scale = 0; // CSS pixels per framebuffer pixel; 0 until sized
    this.shown = null; // the framebuffer rectangle kept in view, null for the whole
    this.free = false; // zoomed or panned by hand: a resize keeps scale and centre
    this.gesture = null;
    for (const type of ['gesturestart', 'gesturemove', 'gestureend']) {
      stage.addEventListener(type, (event) => this.onGesture(event), true);
    }
    new ResizeObserver(() => this.layout()).observe(stage);
  }

  // The framebuffer's size, once known and whenever it changes, and the
  // rectangle of it to show (see show()).
  setFramebuffer(width, height, rect) {
    this.fbWidth = width;
    this.fbHeight = height;
    this.show(rect);
  }

  // Shows `rect` of the framebuffer as large as it fits, or all of it
  // for null, now and after every resize.
  show(rect) {
    this.shown = rect;
    this.free = false;
    this.layout();
  }

  fitScale() {
    return Math.min(this.stage.clientWidth / this.fbWidth, this.stage.clientHeight / this.fbHeight);
  }

  // Whether the remote screen is larger than the stage, so there is
  // something to pan to.
  zoomedIn() {
    return this.scale > this.fitScale() * 1.001;
  }

  layout() {
    if (!this.fbWidth || !this.fbHeight || !this.stage.clientWidth || !this.stage.clientHeight) {
      return;
    }
    if (this.free) {
      const centre = this.pointAt(...this.stageCentre());
      this.zoomTo(this.scale, centre);
      return;
    }
    const rect = this.shown ?? { x: 0, y: 0, width: this.fbWidth, height: this.fbHeight };
    const scale = Math.min(this.stage.clientWidth / rect.width, this.stage.clientHeight / rect.height);
    this.zoomTo(scale, {
      x: rect.x + rect.width / 2,
      y: rect.y + rect.height / 2,
      clientX: this.stage.clientWidth / 2,
      clientY: this.stage.clientHeight / 2,
    });
  }

  // Sets the scale, keeping framebuffer point (x, y) at (clientX, clientY)
  // of the stage as far as the edges allow.
  zoomTo(scale, { x, y, clientX, clientY }) {
    const fit = this.fitScale();
    this.scale = Math.min(Math.max(scale, fit), fit * MAX_ZOOM);
    const width = Math.max(this.stage.clientWidth, Math.round(this.fbWidth * this.scale));
    const height = Math.max(this.stage.clientHeight, Math.round(this.fbHeight * this.scale));
    this.screen.style.width = `${width}px`;
    this.screen.style.height = `${height}px`;
    const [left, top] = this.margins(width, height);
    this.stage.scrollLeft = left + x * this.scale - clientX;
    this.stage.scrollTop = top + y * this.scale - clientY;
  }

  // Where noVNC puts the scaled screen inside an element of that size: centred.
  margins(width, height) {
    return [(width - this.fbWidth * this.scale) / 2, (height - this.fbHeight * this.scale) / 2];
  }

  // The centre of the stage, in viewport coordinates.
  stageCentre() {
    const bounds = this.stage.getBoundingClientRect();
    return [bounds.left + this.stage.clientWidth / 2, bounds.top + this.stage.clientHeight / 2];
  }

  // The framebuffer point under a point of the viewport.
  pointAt(viewportX, viewportY) {
    const bounds = this.stage.getBoundingClientRect();
    const clientX = viewportX - bounds.left;
    const clientY = viewportY - bounds.top;
    const [left, top] = this.margins(this.screen.offsetWidth, this.screen.offsetHeight);
    return {
      x: (this.stage.scrollLeft + clientX - left) / this.scale,
      y: (this.stage.scrollTop + clientY - top) / this.scale,
      clientX,
      clientY,
    };
  }

  onGesture(event) {
    const { type, clientX, clientY, magnitudeX, magnitudeY } = event.detail;
    if (event.type === 'gesturestart') {
      this.gesture = null;
      if (type === 'pinch' && this.scale > 0) {
        this.gesture = {
          type,
          scale: this.scale,
          distance: Math.hypot(magnitudeX, magnitudeY) || 1,
          anchor: this.pointAt(clientX, clientY),
        };
      } else if (type === 'twodrag' && this.zoomedIn()) {
        this.gesture = { type, left: this.stage.scrollLeft, top: this.stage.scrollTop };
      }
    }
    const gesture = this.gesture;
    if (gesture === null) {
      return; // noVNC's to handle
    }
    event.stopPropagation();
    if (event.type === 'gestureend') {
      this.gesture = null;
    } else if (gesture.type === 'pinch' && event.type === 'gesturemove') {
      this.free = true;
      this.zoomTo((gesture.scale * Math.hypot(magnitudeX, magnitudeY)) / gesture.distance, gesture.anchor);
    } else if (gesture.type === 'twodrag') {
      this.free = true;
      this.stage.scrollLeft = gesture.left - magnitudeX;
      this.stage.scrollTop = gesture.top - magnitudeY;
    }
  }
}
