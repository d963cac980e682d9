// The page: reads a document once into the module's memory, composites it
// there through the library and shows the picture, its layers and the
// preview. Switching a layer composites again with that layer switched; the
// document's bytes stay as they were read. The composite's rows stay in the
// module's memory while they are shown, and the canvas holds only as many
// pixels as the screen shows: the picture averaged down to fit, or at 1:1.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);
  const body = document.body;
  const picture = $('picture');
  const modulePromise = typeof createOxlun === 'function'
    ? createOxlun() : Promise.reject(new Error('no module'));

  let current = null;  // the document whose layers may be switched
  let opened = null;   // the document held in the module's memory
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

  const OUT_OF_MEMORY = 4;
  const SHOWN = 1, HIDDEN = 2;  // the library's layer switches

  // What the module holds, for anyone checking that nothing is kept twice.
  const noteMemory = (m) => { body.dataset.moduleBytes = String(m._OxlunWebBytesInUse() >>> 0); };

  // A document in the module's memory: its bytes, read once, a switch for
  // each layer and the composite shown. Given back when another is opened.
  function release(m) {
    if (opened === null) return;
    dropPicture(m, opened);
    m._free(opened.at);
    m._free(opened.switches);
    opened = null;
  }

  function dropPicture(m, doc) {
    if (doc.picture) m._OxlunWebFreePicture(doc.picture.record);
    doc.picture = null;
  }

  const outOfMemory = () => Object.assign(new Error('out of memory'), { oxlunCode: OUT_OF_MEMORY });

  // Streams the bytes straight into the module's memory, so the script never
  // holds a whole copy of its own: through one buffer of its own where the
  // stream fills the reader's buffer, else chunk by chunk. `length` is what
  // the source says it holds; a source that gives more grows the block. Null
  // when newer work began.
  async function readIntoModule(m, stream, length, mine) {
    let capacity = Math.max(length, 1);
    let at = ptr(m._malloc(capacity));
    if (at === 0) throw outOfMemory();
    let size = 0;
    let reader, buffer = null;
    try {
      reader = stream.getReader({ mode: 'byob' });
      buffer = new ArrayBuffer(Math.min(Math.max(capacity, 64 << 10), 4 << 20));
    } catch (e) {
      reader = stream.getReader();
    }
    try {
      for (;;) {
        const { done, value } = await (buffer === null ? reader.read() : reader.read(new Uint8Array(buffer)));
        if (mine !== generation) {
          reader.cancel().catch(() => {});
          m._free(at);
          return null;
        }
        if (done) break;
        if (buffer !== null) buffer = value.buffer;
        if (size + value.length > capacity) {
          const larger = Math.max(capacity * 2, size + value.length);
          const moved = ptr(m._malloc(larger));
          if (moved === 0) throw outOfMemory();
          m.HEAPU8.copyWithin(moved, at, at + size);
          m._free(at);
          at = moved;
          capacity = larger;
        }
        m.HEAPU8.set(value, at + size);
        size += value.length;
      }
    } catch (e) {
      m._free(at);
      throw e;
    }
    return { at, length: size };
  }

  function describe(m, doc) {
    const out = ptr(m._malloc(16));
    if (out === 0) return { code: OUT_OF_MEMORY };
    try {
      const code = m._OxlunWebDescribe(doc.at, doc.length, out);
      const [width, height, layerCount, fits] = new Uint32Array(m.HEAPU8.buffer, out, 4);
      return { code, width, height, layerCount, fits: fits === 1 };
    } finally {
      m._free(out);
    }
  }

  // The table, lowest layer first: {opacity, visible}. A row is the face's
  // record, 24 bytes and 8-aligned, after the count.
  const LAYER_ROW = 24;
  function readLayers(m, doc, capacity) {
    const out = ptr(m._malloc(capacity * LAYER_ROW + 8));
    if (out === 0) return { code: OUT_OF_MEMORY, layers: [] };
    try {
      const code = m._OxlunWebReadLayers(doc.at, doc.length, out + 8, capacity, out);
      const count = Math.min(new Uint32Array(m.HEAPU8.buffer, out, 1)[0], capacity);
      const rows = m.HEAPU8.subarray(out + 8, out + 8 + count * LAYER_ROW);
      const layers = [];
      for (let i = 0; i < count; ++i) {
        layers.push({ opacity: rows[i * LAYER_ROW + 4], visible: rows[i * LAYER_ROW + 5] !== 0 });
      }
      return { code, layers };
    } finally {
      m._free(out);
    }
  }

  // The rows of a picture record, straight over the module's memory where the
  // browser allows it.
  function imageData(context, rows, width, height) {
    try {
      return new ImageData(rows, width, height);
    } catch (e) {
      const copy = context.createImageData(width, height);
      copy.data.set(rows);
      return copy;
    }
  }

  // False when the browser can't hold a canvas of this size.
  function draw(canvas, rows, width, height) {
    canvas.width = width;
    canvas.height = height;
    if (rows === null || width === 0 || height === 0) return true;
    if (canvas.width !== width || canvas.height !== height) return false;
    try {
      const context = canvas.getContext('2d');
      if (context === null) return false;
      context.putImageData(imageData(context, rows, width, height), 0, 0);
      return true;
    } catch (e) {
      return false;
    }
  }

  // A picture record's fields; painted when it holds a picture, an empty
  // one too.
  function readPicture(m, record) {
    record = ptr(record);
    if (record === 0) return { record, code: OUT_OF_MEMORY, width: 0, height: 0, rgba: 0, painted: false };
    const u32 = new Uint32Array(m.HEAPU8.buffer, record, 4);
    const code = u32[0] | 0, width = u32[1], height = u32[2], rgba = ptr(u32[3]);
    const milliseconds = new Float64Array(m.HEAPU8.buffer, record + 16, 1)[0];
    return { record, code, width, height, rgba, milliseconds, painted: rgba !== 0 || code === 0 };
  }

  const rowsOf = (m, at, width, height) => new Uint8ClampedArray(m.HEAPU8.buffer, at, width * height * 4);

  // Draws a picture record onto `canvas` and gives it back at once: the
  // canvas keeps its own pixels.
  function paint(m, record, canvas) {
    const result = readPicture(m, record);
    try {
      result.drawn = result.painted &&
        draw(canvas, result.rgba === 0 ? null : rowsOf(m, result.rgba, result.width, result.height),
          result.width, result.height);
      return result;
    } finally {
      m._OxlunWebFreePicture(result.record);
    }
  }

  // The size that fits the frame, in the screen's pixels; never larger than
  // the picture.
  function fittedSize(width, height) {
    const ratio = window.devicePixelRatio || 1;
    const room = Math.min(1, $('frame').clientWidth * ratio / width, innerHeight * 0.72 * ratio / height);
    return [Math.max(1, Math.round(width * room)), Math.max(1, Math.round(height * room))];
  }

  // The composite kept for `doc` onto the picture canvas: at 1:1 with "Actual
  // size", else averaged down to fit. False when the canvas can't be had.
  function render(m, doc) {
    const p = doc.picture;
    if (p === null) return draw(picture, null, 0, 0);
    const [width, height] = $('actual-size').checked ? [p.width, p.height] : fittedSize(p.width, p.height);
    if (width === p.width && height === p.height) return draw(picture, rowsOf(m, p.rgba, width, height), width, height);
    const out = ptr(m._malloc(width * height * 4));
    if (out === 0) return draw(picture, rowsOf(m, p.rgba, p.width, p.height), p.width, p.height);
    try {
      m._OxlunWebScale(p.record, out, width, height);
      return draw(picture, rowsOf(m, out, width, height), width, height);
    } finally {
      m._free(out);
    }
  }

  const tooLarge = (width, height) => `too large for the browser: ${width} × ${height} pixels`;

  // Composites the document with its switches and shows it; a code 3 that
  // still painted a picture keeps it beneath the alert. The rows shown before
  // are given back first.
  function showComposite(m, doc) {
    dropPicture(m, doc);
    const result = readPicture(m, m._OxlunWebComposite(doc.at, doc.length, doc.switches, doc.layers.length));
    if (result.rgba !== 0) {
      doc.picture = result;
    } else if (result.record !== 0) {
      m._OxlunWebFreePicture(result.record);
    }
    result.drawn = result.painted && render(m, doc);
    picture.hidden = !result.drawn;
    if (result.painted && !result.drawn) {
      dropPicture(m, doc);
      return tooLarge(result.width, result.height);
    }
    const ms = result.painted ? result.milliseconds.toFixed(1) : '';
    $('time').textContent = ms === '' ? '' : `composited in ${ms} ms`;
    $('time').dataset.milliseconds = ms;
    return result.code === 0 ? null : resultText(m, result.code);
  }

  function listLayers(doc) {
    const list = $('layers');
    list.replaceChildren();
    for (let n = doc.layers.length; n >= 1; --n) {
      const layer = doc.layers[n - 1];
      const item = document.createElement('li');
      const label = document.createElement('label');
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.dataset.layer = String(n);
      box.checked = layer.visible;
      box.addEventListener('change', () => switchLayer(doc, n, box));
      label.append(box, ` Layer ${n}`);
      const opacity = document.createElement('span');
      opacity.className = 'opacity';
      opacity.dataset.opacity = String(layer.opacity);
      opacity.textContent = `opacity ${layer.opacity}/128 (${Math.round(layer.opacity * 100 / 128)}%)`;
      item.append(label, ' ', opacity);
      list.append(item);
    }
  }

  function showPreview(m, doc) {
    const canvas = $('preview');
    const result = paint(m, m._OxlunWebPreview(doc.at, doc.length), canvas);
    const ok = result.code === 0 && result.drawn;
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
  function runLatest(mine, work) {
    if (mine !== generation) return;
    try {
      work();
    } catch (e) {
      $('document').hidden = true;
      fail(e instanceof RangeError ? 'too large for the browser' : `out of memory (${e})`);
    }
  }

  // Opens a document from its stream; the state is already "loading", and
  // the one shown before is given back.
  async function openDocument(name, sourcePromise) {
    const mine = ++generation;
    let m, doc;
    try {
      let source;
      [m, source] = await Promise.all([modulePromise, sourcePromise]);
      if (mine !== generation) return;
      doc = await readIntoModule(m, source.stream, source.length, mine);
      if (doc === null) return;
    } catch (e) {
      if (mine === generation) {
        $('document').hidden = true;
        fail(e && e.oxlunCode ? resultText(m, e.oxlunCode) : e && e.oxlunText ? e.oxlunText : 'cannot read file');
      }
      return;
    }
    opened = doc;
    performance.mark('oxlun-read');
    runLatest(mine, () => {
      clearAlert();
      const info = describe(m, doc);
      if (info.code !== 0 || !info.fits) {
        release(m);
        noteMemory(m);
        $('document').hidden = true;
        fail(info.code !== 0 ? resultText(m, info.code) : tooLarge(info.width, info.height));
        return;
      }
      const table = readLayers(m, doc, info.layerCount);
      doc.name = name;
      doc.layers = table.layers;
      doc.picture = null;
      // One switch a layer, each as stored until the page switches it.
      doc.switches = ptr(m._malloc(Math.max(doc.layers.length, 1)));
      if (doc.switches === 0) {
        release(m);
        $('document').hidden = true;
        fail(resultText(m, OUT_OF_MEMORY));
        return;
      }
      m.HEAPU8.fill(0, doc.switches, doc.switches + doc.layers.length);
      $('name').textContent = name;
      $('size').textContent = `${info.width} × ${info.height} pixels, ${info.layerCount} layers`;
      listLayers(doc);
      showPreview(m, doc);
      $('document').hidden = false;
      const error = showComposite(m, doc) || (table.code !== 0 ? resultText(m, table.code) : null);
      current = doc;
      performance.mark('oxlun-drawn');
      noteMemory(m);
      if (error !== null) {
        fail(error);
      } else {
        setState('ready');
      }
      // Once the frame that shows it has been made.
      requestAnimationFrame(() => setTimeout(() => performance.mark('oxlun-shown')));
    });
  }

  // The box says whether layer n is shown; quick switches add up, and the
  // newest composite is the one shown.
  async function switchLayer(doc, n, box) {
    if (doc !== current) {
      box.checked = !box.checked;
      return;
    }
    setState('loading');
    const mine = ++generation;
    const m = await modulePromise;
    if (doc !== current) return;
    m.HEAPU8[doc.switches + n - 1] = box.checked ? SHOWN : HIDDEN;
    // Let "loading" show before the work, which holds the page.
    await nextTurn();
    runLatest(mine, () => {
      if (doc !== current) return;
      clearAlert();
      const error = showComposite(m, doc);
      noteMemory(m);
      if (error !== null) {
        fail(error);
      } else {
        setState('ready');
      }
    });
  }

  // A new document: the one shown takes no more switches, and its memory is
  // given back.
  function startOpening() {
    performance.clearMarks();
    performance.mark('oxlun-chosen');
    setState('loading');
    current = null;
    modulePromise.then((m) => {
      release(m);
      stopWarmingUp(m);
    }, () => {});
  }

  function openFile(file) {
    if (!file) return;
    startOpening();
    openDocument(file.name, Promise.resolve({ stream: file.stream(), length: file.size }));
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
    const source = fetch(url, { credentials: 'same-origin' }).then((response) => {
      if (!response.ok || response.body === null) {
        const e = new Error('fetch');
        e.oxlunText = `cannot read file: ${response.status} ${response.statusText}`.trim();
        throw e;
      }
      // An encoded body says its encoded length: then only a guess.
      const length = Number(response.headers.get('Content-Length')) || 0;
      return { stream: response.body, length: length || (1 << 20) };
    });
    openDocument(name, source);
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
  // What is shown again at another size; a document is only shown once the
  // module is there.
  let loaded = null;
  modulePromise.then((m) => { loaded = m; }, () => {});
  function renderAgain() {
    if (current !== null && current.picture && loaded !== null) render(loaded, current);
  }

  $('actual-size').addEventListener('change', (event) => {
    picture.classList.toggle('fit', !event.target.checked);
    renderAgain();
  });
  let resizing = false;
  window.addEventListener('resize', () => {
    if (resizing || $('actual-size').checked) return;
    resizing = true;
    requestAnimationFrame(() => {
      resizing = false;
      renderAgain();
    });
  });
  // The whole picture, from the rows the module keeps, on a canvas of its own
  // for as long as it is encoded.
  $('save').addEventListener('click', async () => {
    if (current === null || picture.hidden) return;
    const doc = current;
    const base = doc.name.replace(/\.[^.]*$/, '') || 'picture';
    let whole = picture;
    if (doc.picture) {
      const m = await modulePromise;
      if (doc !== current || !doc.picture) return;
      whole = document.createElement('canvas');
      if (!draw(whole, rowsOf(m, doc.picture.rgba, doc.picture.width, doc.picture.height),
        doc.picture.width, doc.picture.height)) return;
    }
    whole.toBlob((blob) => {
      if (whole !== picture) whole.width = whole.height = 0;
      if (blob === null) return;
      const link = document.createElement('a');
      link.href = URL.createObjectURL(blob);
      link.download = `${base}.png`;
      link.click();
      setTimeout(() => URL.revokeObjectURL(link.href), 10000);
    }, 'image/png');
  });

  // The module's first composite would run on the browser's baseline code,
  // which it replaces with optimised code only as the hot functions run. So
  // while the page waits for a document, it composites a small painting of
  // its own, unseen, unless a document is opened first.
  let warming = null;  // the painting's bytes in the module, while it warms up

  // Once a document is opened the painting is given back at once.
  function stopWarmingUp(m) {
    if (warming !== null) m._free(warming.at);
    warming = null;
  }

  async function warmUp(m) {
    if (generation !== 0) return;
    try {
      const response = await fetch('warmup.qln');
      if (!response.ok || response.body === null || generation !== 0) return;
      const doc = await readIntoModule(m, response.body, Number(response.headers.get('Content-Length')) || 1, 0);
      if (doc === null) return;
      warming = doc;
      // A few times over, each in a moment the page is idle: a function is
      // optimised once it has run a while.
      for (let i = 0; i < 6; ++i) {
        await new Promise((resolve) => (window.requestIdleCallback || setTimeout)(resolve));
        if (warming !== doc) return;
        m._OxlunWebFreePicture(m._OxlunWebPreview(doc.at, doc.length));
        const result = readPicture(m, m._OxlunWebComposite(doc.at, doc.length, 0, 0));
        const width = Math.ceil(result.width / 3), height = Math.ceil(result.height / 3);
        const out = result.rgba === 0 ? 0 : ptr(m._malloc(width * height * 4));
        if (out !== 0) m._OxlunWebScale(result.record, out, width, height);
        m._free(out);
        m._OxlunWebFreePicture(result.record);
      }
      performance.mark('oxlun-warmed');
      stopWarmingUp(m);
    } catch (e) {
      // Only time is lost.
    }
  }

  modulePromise.catch(() => fail('this browser cannot run the page (WebAssembly)'));
  const src = new URLSearchParams(location.search).get('src');
  if (src !== null) openSource(src);
  modulePromise.then(warmUp, () => {});
})();
