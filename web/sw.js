// The page's service worker, for the page served over http(s): it keeps the
// page's files in a cache named after the version, so that a new version
// never serves an old file beside a new one, and answers from that cache
// first, so the page opens offline.
'use strict';

const cacheName = 'headerwright-@PROJECT_VERSION@';
const files = ['./', 'index.html', 'no-modules.js', 'page.js', 'core-worker.js', 'queue.js', 'sources.js', 'cards.js',
  'exports.js', 'in-place.js', 'page.css', 'headerwright.js', 'fflate.js', 'manifest.webmanifest', 'icon-192.png', 'icon-512.png'];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(cacheName).then((cache) => cache.addAll(files)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((name) => name !== cacheName).map((name) => caches.delete(name))))
    .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (event) => {
  if (event.request.method !== 'GET') return;
  event.respondWith(caches.open(cacheName)
    .then((cache) => cache.match(event.request, { ignoreSearch: true }))
    .then((hit) => hit || fetch(event.request)));
});
