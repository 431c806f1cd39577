// SPDX-License-Identifier: Apache-2.0
// The computer's displays, as the server hello reports them:
// {"displays":[{x,y,width,height,main,…}…]} in the
// desktop's logical coordinates. The VNC framebuffer shows the whole
// desktop, so a display is found in it by scaling its rectangle from the
// layout's bounding box onto the framebuffer.
import { localized } from './i18n.js';

const isNumber = (value) => typeof value === 'number' && Number.isFinite(value);

// The displays of a server hello, or null when it is not that shape, as
// kelomar-connect reads it; pixel sizes are not needed here.
export function displaysFromServerHello(bytes) {
  let json;
  try {
    json = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(bytes));
  } catch {
    return null;
  }
  if (json === null || typeof json !== 'object' || !Array.isArray(json.displays)) {
    return null;
  }
  const displays = [];
  for (const item of json.displays) {
    if (item === null || typeof item !== 'object' || typeof item.main !== 'boolean') {
      return null;
    }
    const { x, y, width, height, main } = item;
    if (![x, y, width, height].every(isNumber)) {
      return null;
    }
    displays.push({ x, y, width, height, main });
  }
  return displays;
}

// One display's label for the picker: "1512×982 (principal)".
export function describeDisplay(display) {
  const size = `${display.width}×${display.height}`;
  return display.main ? `${size} ${localized('(principal)')}` : size;
}

// The framebuffer rectangle {x, y, width, height} that shows `display` of
// `displays`, for a framebuffer of `fbWidth`×`fbHeight`; null when the
// layout has no area to map from.
export function displayRect(displays, display, fbWidth, fbHeight) {
  const left = Math.min(...displays.map((d) => d.x));
  const top = Math.min(...displays.map((d) => d.y));
  const right = Math.max(...displays.map((d) => d.x + d.width));
  const bottom = Math.max(...displays.map((d) => d.y + d.height));
  if (!(right > left && bottom > top && display.width > 0 && display.height > 0)) {
    return null;
  }
  const sx = fbWidth / (right - left);
  const sy = fbHeight / (bottom - top);
  return {
    x: (display.x - left) * sx,
    y: (display.y - top) * sy,
    width: display.width * sx,
    height: display.height * sy,
  };
}
