// Keeps velmora's page, so that it opens again without a network: the files
// of one build, in a cache named by their content. A new build is a new
// worker, which keeps its own files and drops the old ones. The network
// comes first while there is one, so a page served anew is the one shown.
'use strict';

const CACHE = 'velmora-@VELMORA_BUILD@';
const FILES = ['index.html', 'manifest.webmanifest', 'velmora-192.png', 'velmora-512.png'];

self.addEventListener('install', (event) => {
  // Past the browser's own cache, which may still hold the previous build.
  const fresh = FILES.map((file) => new Request(file, { cache: 'reload' }));
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(fresh)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  const old = (name) => name.startsWith('velmora-') && name !== CACHE;
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter(old).map((name) => caches.delete(name))))
    .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith(fetch(request).catch(async () => {
    const cache = await caches.open(CACHE);
    const kept = await cache.match(request, { ignoreSearch: true });
    if (kept) return kept;
    // The folder's own address, or the page's with anything after it.
    if (request.mode === 'navigate') return (await cache.match('index.html')) || Response.error();
    return Response.error();
  }));
});
