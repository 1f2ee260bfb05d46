// Layout faults a person would see: the page wider than the window, an
// element sticking out of its panel, text cut off inside its box, or two
// items of one row lying on top of each other.
import assert from 'node:assert/strict';

export async function assertCleanLayout(page, panelSelector, what) {
  const faults = await page.evaluate((selector) => {
    const found = [];
    const describe = (e) => e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') +
      (e.className && typeof e.className === 'string' ? '.' + e.className.split(' ').join('.') : '') +
      ' "' + (e.textContent || '').trim().slice(0, 30) + '"';

    const root = document.documentElement;
    if (root.scrollWidth > window.innerWidth) {
      found.push('page is ' + root.scrollWidth + ' px wide in a ' + window.innerWidth + ' px window');
    }
    const panels = [...document.querySelectorAll(selector)].filter((e) => e.offsetParent !== null ||
      getComputedStyle(e).position === 'fixed');
    if (panels.length === 0) found.push('nothing visible matches ' + selector);
    for (const panel of panels) {
      const box = panel.getBoundingClientRect();
      if (box.right > window.innerWidth || box.left < 0) found.push(describe(panel) + ' leaves the window');
      const items = [...panel.querySelectorAll('*')].filter((e) => {
        const r = e.getBoundingClientRect();
        return r.width > 0 && r.height > 0 && getComputedStyle(e).visibility !== 'hidden' &&
          e.tagName !== 'BR' && !e.closest('[style*="display:none"], [style*="display: none"]');
      });
      for (const e of items) {
        const r = e.getBoundingClientRect();
        if (r.left < box.left - 0.5 || r.right > box.right + 0.5) {
          found.push(describe(e) + ' sticks out of ' + describe(panel));
        }
        const style = getComputedStyle(e);
        const clips = style.overflowX !== 'visible' || ['BUTTON', 'INPUT'].includes(e.tagName);
        if (clips && e.tagName !== 'PROGRESS' && e.tagName !== 'INPUT' && e.scrollWidth > e.clientWidth + 1) {
          found.push(describe(e) + ' cuts its text (' + e.scrollWidth + ' > ' + e.clientWidth + ')');
        }
      }
      // Neighbours in one row (options, the folder field and its button).
      for (const row of panel.querySelectorAll('.radio-group, .flex-row, .top-action-bar')) {
        const kids = [...row.children].map((k) => k.getBoundingClientRect());
        for (let i = 0; i < kids.length; i++) {
          for (let j = i + 1; j < kids.length; j++) {
            const a = kids[i];
            const b = kids[j];
            if (a.left < b.right - 0.5 && b.left < a.right - 0.5 &&
                a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5) {
              found.push('items ' + i + ' and ' + j + ' of ' + describe(row) + ' overlap');
            }
          }
        }
      }
    }
    return found;
  }, panelSelector);
  assert.deepEqual(faults, [], what);
}
