// The page's one classic script: where its modules cannot load (Chromium
// opening the page from disk refuses them), it points to the page in one
// file instead of standing there without a word. It runs before the module, whose failure comes later.
'use strict';

document.querySelector('script[type=module]').addEventListener('error', () => {
  document.getElementById('no-modules').hidden = false;
});
