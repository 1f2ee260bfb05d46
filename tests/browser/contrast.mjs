// Text contrast as WCAG measures it: each text's colour against the
// background it stands on (the first ancestor with an opaque one). Normal
// text needs 4.5:1; large text (at least 18.66 px bold, or 24 px) 3:1.
import assert from 'node:assert/strict';

// In-page: the ratio and size class of each element `pick` returns.
function measure({ pickSource, argument }) {
  const rgba = (text) => {
    const parts = text.match(/[\d.]+/g).map(Number);
    return parts.length === 3 ? [...parts, 1] : parts;
  };
  const luminance = ([r, g, b]) => {
    const linear = (v) => {
      const c = v / 255;
      return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
  };
  const background = (element) => {
    for (let e = element; e; e = e.parentElement) {
      const colour = rgba(getComputedStyle(e).backgroundColor);
      if (colour[3] === 1) return colour;
    }
    return [255, 255, 255, 1];
  };
  const describe = (e) => e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') +
    (typeof e.className === 'string' && e.className ? '.' + e.className.split(' ').join('.') : '') +
    ' "' + (e.textContent || '').trim().slice(0, 30) + '"';
  // eslint-disable-next-line no-new-func
  const pick = new Function('argument', pickSource);
  return pick(argument).map((element) => {
    const style = getComputedStyle(element);
    const size = parseFloat(style.fontSize);
    const weight = Number(style.fontWeight);
    const [fg, bg] = [luminance(rgba(style.color)), luminance(background(element))];
    return {
      what: describe(element),
      ratio: Math.round(((Math.max(fg, bg) + 0.05) / (Math.min(fg, bg) + 0.05)) * 100) / 100,
      large: size >= 24 || (size >= 18.66 && weight >= 700),
    };
  });
}

// The elements that `selectors` name (null where nothing matches).
export async function contrasts(page, selectors) {
  const found = {};
  for (const selector of selectors) {
    const list = await page.evaluate(measure,
      { pickSource: 'const e = document.querySelector(argument); return e ? [e] : [];', argument: selector });
    found[selector] = list.length ? list[0] : null;
  }
  return found;
}

export function assertReadable(found, what) {
  for (const [selector, value] of Object.entries(found)) {
    assert.ok(value, `${what}: nothing matches ${selector}`);
    const needed = value.large ? 3 : 4.5;
    assert.ok(value.ratio >= needed,
      `${what}: ${selector} has contrast ${value.ratio}:1, needs ${needed}:1`);
  }
}

// Every visible element in the page that holds text of its own, except
// disabled controls (which WCAG exempts).
export async function assertAllTextReadable(page, what) {
  const found = await page.evaluate(measure, { pickSource: `
    const out = [];
    for (const e of document.body.querySelectorAll('*')) {
      if (['SCRIPT', 'STYLE'].includes(e.tagName) || e.disabled) continue;
      const own = [...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim() !== '');
      if (!own || e.getClientRects().length === 0) continue;
      const style = getComputedStyle(e);
      if (style.visibility === 'hidden' || Number(style.opacity) === 0) continue;
      if (e.closest('details:not([open]) > :not(summary)')) continue;
      out.push(e);
    }
    return out;`, argument: null });
  assert.ok(found.length > 5, `${what}: hardly any text found`);
  const faults = found.filter((f) => f.ratio < (f.large ? 3 : 4.5)).map((f) => `${f.what} ${f.ratio}:1`);
  assert.deepEqual(faults, [], `${what}: text under the contrast it needs`);
}
