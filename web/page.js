// The page: reads a document into the module's memory, composites it through
// the library's exports and shows the picture, its layers and the preview.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);
  const body = document.body;
  const picture = $('picture');
  const modulePromise = typeof createOxlun === 'function'
    ? createOxlun() : Promise.reject(new Error('no module'));

  let current = null;  // the document shown: {name, bytes, layers}
  let generation = 0;  // only the newest piece of work may show its result

  // Set synchronously when work starts, so that "loading" is seen at once.
  const setState = (state) => { body.dataset.state = state; };

  function showAlert(text) {
    $('alert').textContent = text;
    $('alert').hidden = false;
  }

  function clearAlert() {
    $('alert').textContent = '';
    $('alert').hidden = true;
  }

  // Pointers of a 4 GB memory come back as negative numbers past 2 GB.
  const ptr = (p) => p >>> 0;

  function resultText(m, code) {
    const at = ptr(m._OxlunWebResultText(code));
    const heap = m.HEAPU8;
    let end = at;
    while (heap[end] !== 0) ++end;
    return new TextDecoder().decode(heap.subarray(at, end));
  }

  // What any step gives when the module's memory can't grow for it.
  const outOfMemory = () => ({ code: 4, width: 0, height: 0, pixels: null, layers: [] });

  // Copies the document into the module's memory for one call of `work`.
  function withDocument(m, bytes, work) {
    const at = ptr(m._malloc(Math.max(bytes.length, 1)));
    if (at === 0) return outOfMemory();
    try {
      m.HEAPU8.set(bytes, at);
      return work(at, bytes.length);
    } finally {
      m._free(at);
    }
  }

  // A picture export's result: its code, the time it took and the RGBA rows
  // copied out of the module's memory.
  function takePicture(m, record) {
    record = ptr(record);
    if (record === 0) return outOfMemory();
    try {
      const u32 = new Uint32Array(m.HEAPU8.buffer, record, 4);
      const code = u32[0] | 0, width = u32[1], height = u32[2], rgba = ptr(u32[3]);
      const milliseconds = new Float64Array(m.HEAPU8.buffer, record + 16, 1)[0];
      let pixels = null;
      if (rgba !== 0) pixels = new Uint8ClampedArray(m.HEAPU8.subarray(rgba, rgba + width * height * 4));
      return { code, width, height, pixels, milliseconds };
    } finally {
      m._OxlunWebFreePicture(record);
    }
  }

  function describe(m, bytes) {
    return withDocument(m, bytes, (at, len) => {
      const out = ptr(m._malloc(16));
      if (out === 0) return outOfMemory();
      try {
        const code = m._OxlunWebDescribe(at, len, out);
        const [width, height, layerCount, fits] = new Uint32Array(m.HEAPU8.buffer, out, 4);
        return { code, width, height, layerCount, fits: fits === 1 };
      } finally {
        m._free(out);
      }
    });
  }

  function readLayers(m, bytes, count) {
    return withDocument(m, bytes, (at, len) => {
      const out = ptr(m._malloc(count * 12 + 4));
      if (out === 0) return outOfMemory();
      try {
        const code = m._OxlunWebReadLayers(at, len, out + 4, count, out);
        const u32 = new Uint32Array(m.HEAPU8.buffer, out, 1 + count * 3);
        const layers = [];
        for (let i = 0; i < u32[0]; ++i) {
          layers.push({ opacity: u32[1 + i * 3], flags: u32[2 + i * 3], flagsOffset: u32[3 + i * 3] });
        }
        return { code, layers };
      } finally {
        m._free(out);
      }
    });
  }

  const composite = (m, bytes) =>
    withDocument(m, bytes, (at, len) => takePicture(m, m._OxlunWebComposite(at, len)));
  const preview = (m, bytes) =>
    withDocument(m, bytes, (at, len) => takePicture(m, m._OxlunWebPreview(at, len)));

  // False when the browser can't hold a canvas of this size.
  function draw(canvas, result) {
    canvas.width = result.width;
    canvas.height = result.height;
    if (result.pixels === null || result.width === 0 || result.height === 0) return true;
    if (canvas.width !== result.width || canvas.height !== result.height) return false;
    try {
      const context = canvas.getContext('2d');
      if (context === null) return false;
      context.putImageData(new ImageData(result.pixels, result.width, result.height), 0, 0);
      return true;
    } catch (e) {
      return false;
    }
  }

  const tooLarge = (width, height) => `too large for the browser: ${width} × ${height} pixels`;

  // Shows a composite; a code 3 that still handed back a picture keeps it
  // beneath the alert.
  function showComposite(m, result) {
    if (result.pixels === null && result.code !== 0) {
      picture.hidden = true;
    } else if (!draw(picture, result)) {
      picture.hidden = true;
      return tooLarge(result.width, result.height);
    } else {
      picture.hidden = false;
    }
    const ms = result.milliseconds === undefined ? '' : result.milliseconds.toFixed(1);
    $('time').textContent = ms === '' ? '' : `composited in ${ms} ms`;
    $('time').dataset.milliseconds = ms;
    return result.code === 0 ? null : resultText(m, result.code);
  }

  function listLayers(doc) {
    const layers = doc.layers;
    const list = $('layers');
    list.replaceChildren();
    for (let n = layers.length; n >= 1; --n) {
      const layer = layers[n - 1];
      const item = document.createElement('li');
      const label = document.createElement('label');
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.dataset.layer = String(n);
      box.checked = (layer.flags & 1) !== 0;
      box.addEventListener('change', () => toggleLayer(doc, n, box));
      label.append(box, ` Layer ${n}`);
      const opacity = document.createElement('span');
      opacity.className = 'opacity';
      opacity.dataset.opacity = String(layer.opacity);
      opacity.textContent = `opacity ${layer.opacity}/128 (${Math.round(layer.opacity * 100 / 128)}%)`;
      item.append(label, ' ', opacity);
      list.append(item);
    }
  }

  function showPreview(m, bytes) {
    const canvas = $('preview');
    const result = preview(m, bytes);
    const ok = result.code === 0 && draw(canvas, result);
    canvas.hidden = !ok || result.width === 0 || result.height === 0;
    $('preview-size').textContent = ok ? `${result.width} × ${result.height} pixels`
      : result.code === 2 ? 'none stored' : `preview: ${result.code === 0 ? 'cannot be shown' : resultText(m, result.code)}`;
  }

  function fail(text) {
    showAlert(text);
    setState('error');
  }

  const nextTurn = () => new Promise((resolve) => setTimeout(resolve, 0));

  // Runs `work` unless newer work has started meanwhile; a failure of the
  // browser's own (an array it can't allocate) is shown like the library's.
  async function latest(mine, work) {
    // Let "loading" show before the work, which holds the page.
    await nextTurn();
    if (mine !== generation) return;
    try {
      work();
    } catch (e) {
      $('document').hidden = true;
      fail(e instanceof RangeError ? 'too large for the browser' : `out of memory (${e})`);
    }
  }

  // Opens one document's bytes; the state is already "loading".
  async function openDocument(name, bytesPromise) {
    const mine = ++generation;
    let m, bytes;
    try {
      [m, bytes] = await Promise.all([modulePromise, bytesPromise]);
    } catch (e) {
      if (mine === generation) fail(e && e.oxlunText ? e.oxlunText : 'cannot read file');
      return;
    }
    bytes = new Uint8Array(bytes);
    await latest(mine, () => {
      clearAlert();
      const info = describe(m, bytes);
      if (info.code !== 0 || !info.fits) {
        $('document').hidden = true;
        fail(info.code !== 0 ? resultText(m, info.code) : tooLarge(info.width, info.height));
        return;
      }
      const table = readLayers(m, bytes, info.layerCount);
      const doc = { name, bytes, layers: table.layers };
      $('name').textContent = name;
      $('size').textContent = `${info.width} × ${info.height} pixels, ${info.layerCount} layers`;
      listLayers(doc);
      showPreview(m, bytes);
      $('document').hidden = false;
      const error = showComposite(m, composite(m, bytes)) ||
        (table.code !== 0 ? resultText(m, table.code) : null);
      current = doc;
      if (error !== null) {
        fail(error);
      } else {
        setState('ready');
      }
    });
  }

  // The document becomes a copy with layer n's visibility bit changed at
  // once, so that quick toggles add up; the newest one is composited.
  async function toggleLayer(doc, n, box) {
    if (doc !== current) {
      box.checked = !box.checked;
      return;
    }
    setState('loading');
    const layer = doc.layers[n - 1];
    const changed = doc.bytes.slice();
    changed[layer.flagsOffset] ^= 1;
    doc.bytes = changed;
    layer.flags ^= 1;
    box.checked = (layer.flags & 1) !== 0;
    const mine = ++generation;
    const m = await modulePromise;
    await latest(mine, () => {
      clearAlert();
      const error = showComposite(m, composite(m, doc.bytes));
      if (error !== null) {
        fail(error);
      } else {
        setState('ready');
      }
    });
  }

  // A new document: the one shown takes no more toggles.
  function startOpening() {
    setState('loading');
    current = null;
  }

  function openFile(file) {
    if (!file) return;
    startOpening();
    openDocument(file.name, file.arrayBuffer());
  }

  // Only documents of this site: the file never goes anywhere, and nothing
  // comes from elsewhere.
  function openSource(src) {
    startOpening();
    let url;
    try {
      url = new URL(src, location.href);
    } catch (e) {
      url = null;
    }
    if (url === null || url.origin !== location.origin) {
      ++generation;
      fail('cannot read file: only documents on this site can be opened by ?src=');
      return;
    }
    const name = decodeURIComponent(url.pathname.split('/').pop() || 'document');
    const bytes = fetch(url, { credentials: 'same-origin' }).then((response) => {
      if (!response.ok) {
        const e = new Error('fetch');
        e.oxlunText = `cannot read file: ${response.status} ${response.statusText}`.trim();
        throw e;
      }
      return response.arrayBuffer();
    });
    openDocument(name, bytes);
  }

  $('file').addEventListener('change', (event) => openFile(event.target.files[0]));
  window.addEventListener('dragover', (event) => {
    event.preventDefault();
    event.dataTransfer.dropEffect = 'copy';
  });
  window.addEventListener('drop', (event) => {
    event.preventDefault();
    openFile(event.dataTransfer.files[0]);
  });
  $('actual-size').addEventListener('change', (event) => {
    picture.classList.toggle('fit', !event.target.checked);
  });
  $('save').addEventListener('click', () => {
    if (current === null || picture.hidden) return;
    const base = current.name.replace(/\.[^.]*$/, '') || 'picture';
    picture.toBlob((blob) => {
      if (blob === null) return;
      const link = document.createElement('a');
      link.href = URL.createObjectURL(blob);
      link.download = `${base}.png`;
      link.click();
      setTimeout(() => URL.revokeObjectURL(link.href), 10000);
    }, 'image/png');
  });

  modulePromise.catch(() => fail('this browser cannot run the page (WebAssembly)'));
  const src = new URLSearchParams(location.search).get('src');
  if (src !== null) openSource(src);
})();
