// The report page's own script. The program wrote the summary, the problems and the tables into
// the page; this adds the filters, the links between problems, rows and meshes, and the converted
// boat drawn with three.js. Everything is inline: the page opens from the disk with no server and
// no network. Anything keyed by a name is a Map: a mesh may be called "toString" or
// "constructor", and two meshes may share a name, so meshes are known by their place in the list.
(function () {
  'use strict';
  document.documentElement.classList.add('js');
  var data = JSON.parse(document.getElementById('report-data').textContent);
  var check = data.check;
  // What the page shows now, for a reader (and the browser tests) to read back.
  var state = {
    ready: false,
    frames: 0,
    highlighted: null,       // the first highlighted mesh's id
    highlightedMeshes: [],   // every highlighted mesh's id
    highlightedNames: [],
    selectedRows: [],
    selectedProblem: null,
    viewError: null,
    view: null,
    select: null,
    selectRow: null,
    pickMesh: null,
  };
  window.lyxReport = state;

  function el(tag, className, text) {
    var e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined && text !== null) e.textContent = String(text);
    return e;
  }
  function meshName(id) { return data.view.meshes[id] ? data.view.meshes[id].name : null; }

  // ---- Problems: the filter by severity and code --------------------------------------------
  var problemItems = [];
  document.querySelectorAll('li.problem').forEach(function (li) { problemItems[Number(li.dataset.index)] = li; });
  var filterBox = document.getElementById('problem-filter');
  var hidden = new Map();  // "severity:error" or "code:L202" -> true when filtered out
  var shownCount = el('span', 'shown');
  function applyFilter() {
    var shown = 0;
    problemItems.forEach(function (li) {
      var off = hidden.get('severity:' + li.dataset.severity) || hidden.get('code:' + li.dataset.code);
      li.hidden = !!off;
      if (!off) shown += 1;
    });
    document.querySelectorAll('#problems .group').forEach(function (g) {
      g.hidden = !g.querySelector('li.problem:not([hidden])');
    });
    shownCount.textContent = shown === problemItems.length ? '' : shown + ' of ' + problemItems.length + ' shown';
  }
  function filterButton(key, label, count) {
    var b = el('button', 'filter on', label + ' (' + count + ')');
    b.type = 'button';
    b.dataset.filter = key;
    b.setAttribute('aria-pressed', 'true');
    b.addEventListener('click', function () {
      var off = !hidden.get(key);
      hidden.set(key, off);
      b.classList.toggle('on', !off);
      b.setAttribute('aria-pressed', off ? 'false' : 'true');
      applyFilter();
    });
    return b;
  }
  if (check.problems.length > 1) {
    var codes = new Map();
    check.problems.forEach(function (p) { codes.set(p.code, (codes.get(p.code) || 0) + 1); });
    var severities = el('span', 'filter-group');
    if (check.errors) severities.appendChild(filterButton('severity:error', 'errors', check.errors));
    if (check.warnings) severities.appendChild(filterButton('severity:warning', 'warnings', check.warnings));
    filterBox.appendChild(severities);
    var byCode = el('span', 'filter-group');
    Array.from(codes.keys()).sort().forEach(function (code) {
      byCode.appendChild(filterButton('code:' + code, code, codes.get(code)));
    });
    filterBox.appendChild(byCode);
    filterBox.appendChild(shownCount);
  }

  // ---- Rows ----------------------------------------------------------------------------------
  var rowsById = new Map();
  var rowsOfMesh = new Map();  // mesh id -> the ids of its rows
  data.meshSet.rows.concat(data.sails.rows).forEach(function (row) {
    var tr = document.getElementById(row.id);
    if (!tr) return;
    rowsById.set(row.id, { tr: tr, row: row });
    row.meshes.forEach(function (m) {
      if (!rowsOfMesh.has(m)) rowsOfMesh.set(m, []);
      rowsOfMesh.get(m).push(row.id);
    });
  });

  // ---- Selection -----------------------------------------------------------------------------
  var view = null;  // set below when the view works
  var listPane = document.getElementById('list-pane');
  var viewSection = document.getElementById('view-section');

  // Brings an item of the list into sight without moving the view: the list scrolls on its own
  // beside the view, or the page scrolls under the view that stays on top.
  function reveal(item) {
    var rect = item.getBoundingClientRect();
    var paneScrolls = listPane.scrollHeight > listPane.clientHeight + 1 &&
      /(auto|scroll)/.test(getComputedStyle(listPane).overflowY);
    var top, bottom;
    if (paneScrolls) {
      var pane = listPane.getBoundingClientRect();
      top = pane.top;
      bottom = pane.bottom;
    } else {
      top = getComputedStyle(viewSection).position === 'sticky' ? viewSection.getBoundingClientRect().bottom : 0;
      bottom = window.innerHeight;
    }
    var by = 0;
    if (rect.top < top) by = rect.top - top - 8;
    else if (rect.bottom > bottom) by = Math.min(rect.bottom - bottom + 8, rect.top - top - 8);
    if (by === 0) return;
    if (paneScrolls) listPane.scrollTop += by;
    else window.scrollBy(0, by);
  }

  function markRows(ids) {
    state.selectedRows.forEach(function (id) { if (rowsById.has(id)) rowsById.get(id).tr.classList.remove('selected'); });
    state.selectedRows = ids.slice();
    ids.forEach(function (id) { if (rowsById.has(id)) rowsById.get(id).tr.classList.add('selected'); });
  }
  function markProblem(i) {
    if (state.selectedProblem !== null && problemItems[state.selectedProblem])
      problemItems[state.selectedProblem].classList.remove('selected');
    state.selectedProblem = i;
    if (i !== null && problemItems[i]) problemItems[i].classList.add('selected');
  }
  function highlight(ids, frameIfAway) {
    state.highlightedMeshes = ids.slice();
    state.highlighted = ids.length ? ids[0] : null;
    state.highlightedNames = ids.map(meshName);
    document.getElementById('picked').textContent = ids.length ? 'Selected: ' + state.highlightedNames.join(', ') : '';
    if (view) view.highlight(ids, frameIfAway);
  }
  function selectProblem(i) {
    var link = data.links[i];
    if (!link) return;
    markProblem(i);
    markRows(link.rows);
    highlight(link.meshes, true);
  }
  function selectRow(id) {
    var entry = rowsById.get(id);
    if (!entry) return;
    markProblem(null);
    markRows([id]);
    highlight(entry.row.meshes, true);
  }
  function pickMesh(id) {
    markProblem(null);
    var ids = id === null ? [] : (rowsOfMesh.get(id) || []);
    markRows(ids);
    if (ids.length) reveal(rowsById.get(ids[0]).tr);
    highlight(id === null ? [] : [id], false);
  }
  state.select = selectProblem;
  state.selectRow = selectRow;
  state.pickMesh = pickMesh;
  state.reveal = reveal;

  problemItems.forEach(function (li, i) {
    li.addEventListener('click', function () { selectProblem(i); });
    li.addEventListener('keydown', function (e) { if (e.key === 'Enter') selectProblem(i); });
  });
  rowsById.forEach(function (entry, id) {
    entry.tr.addEventListener('click', function () { selectRow(id); });
    entry.tr.addEventListener('keydown', function (e) { if (e.key === 'Enter') selectRow(id); });
  });

  // ---- The view ------------------------------------------------------------------------------
  var reasonBox = document.getElementById('view-reason');
  function showReason(text) {
    reasonBox.textContent = text;
    reasonBox.hidden = false;
  }

  function decode(base64) {
    var s = atob(base64);
    var bytes = new Uint8Array(s.length);
    for (var i = 0; i < s.length; ++i) bytes[i] = s.charCodeAt(i);
    return bytes.buffer;
  }

  var kSkinColours = new Map([['Hull', 0xb7c3ce], ['Sails', 0xf4f0e2], ['Spi', 0x8db4e2]]);
  var kStatusColours = new Map([['error', 0xd62828], ['warning', 0xe09b00]]);
  var kSelection = 0x1f6fff;  // neither a skin's nor a problem's colour

  function makeView() {
    var canvas = document.getElementById('canvas');
    var renderer;
    try {
      renderer = new THREE.WebGLRenderer({ canvas: canvas, antialias: true, preserveDrawingBuffer: true });
    } catch (e) {
      return 'This browser cannot draw the view (WebGL is not available).';
    }
    renderer.setPixelRatio(window.devicePixelRatio || 1);
    renderer.setClearColor(0xdfe6ec);
    var scene = new THREE.Scene();
    scene.add(new THREE.HemisphereLight(0xffffff, 0x667788, 0.75));
    var sun = new THREE.DirectionalLight(0xffffff, 0.6);
    scene.add(sun);
    var camera = new THREE.PerspectiveCamera(40, 1, 0.01, 1000);
    camera.add(sun);
    sun.position.set(0.5, 1, 0.8);
    scene.add(camera);

    var list = [];  // by mesh id
    var meshSetNames = new Set();
    data.meshSet.rows.forEach(function (r) { meshSetNames.add(r.view); });
    data.view.meshes.forEach(function (m, id) {
      var geometry = new THREE.BufferGeometry();
      geometry.setAttribute('position', new THREE.BufferAttribute(new Float32Array(decode(m.positions)), 3));
      var indices = m.index32 ? new Uint32Array(decode(m.indices)) : new Uint16Array(decode(m.indices));
      geometry.setIndex(new THREE.BufferAttribute(indices, 1));
      geometry.computeVertexNormals();
      geometry.computeBoundingBox();
      var base = kStatusColours.get(m.status) || kSkinColours.get(m.skin) || kSkinColours.get('Hull');
      var material = new THREE.MeshPhongMaterial({ color: base, side: THREE.DoubleSide, flatShading: true, shininess: 20 });
      var mesh = new THREE.Mesh(geometry, material);
      mesh.name = m.name;
      mesh.userData = { id: id, info: m, base: base, marker: null };
      list.push(mesh);
      scene.add(mesh);
    });

    // The boat: the mesh set's main meshes near the others; else every main mesh near the
    // others; else every mesh near the others. A far mesh never shrinks the boat to a dot.
    function boxOf(meshes) {
      var box = new THREE.Box3();
      meshes.forEach(function (mesh) { box.union(mesh.geometry.boundingBox); });
      return box;
    }
    function boatMeshes() {
      var near = list.filter(function (m) { return !m.userData.info.far; });
      var tries = [
        near.filter(function (m) { return m.userData.info.kind === 'main' && meshSetNames.has(m.name); }),
        near.filter(function (m) { return m.userData.info.kind === 'main'; }),
        near, list];
      for (var i = 0; i < tries.length; ++i) if (tries[i].length) return tries[i];
      return [];
    }

    var controls = new THREE.OrbitControls(camera, canvas);
    controls.enableDamping = false;
    var direction = new THREE.Vector3(1.0, 0.45, 0.9).normalize();
    function frameBox(box) {
      if (box.isEmpty()) return;
      fit();
      var sphere = box.getBoundingSphere(new THREE.Sphere());
      var radius = Math.max(sphere.radius, 1e-3);
      var aspect = canvas.clientWidth / Math.max(canvas.clientHeight, 1);
      var half = THREE.Math.degToRad(camera.fov / 2);
      var halfAcross = Math.min(half, Math.atan(Math.tan(half) * aspect));
      var distance = radius / Math.sin(halfAcross) * 1.05;
      var from = camera.position.clone().sub(controls.target);
      if (from.lengthSq() > 0) direction.copy(from.normalize());
      controls.target.copy(sphere.center);
      camera.position.copy(sphere.center).add(direction.clone().multiplyScalar(distance));
      camera.near = Math.max(distance - radius * 4, radius / 100);
      camera.far = distance + radius * 100;
      camera.updateProjectionMatrix();
      controls.update();
      requestRender();
    }
    function frameBoat() { frameBox(boxOf(boatMeshes())); }
    function frameAll() { frameBox(boxOf(list.filter(function (m) { return m.visible; }))); }
    function frameSelected() {
      var chosen = state.highlightedMeshes.map(function (id) { return list[id]; }).filter(Boolean);
      if (chosen.length) frameBox(boxOf(chosen)); else frameBoat();
    }

    var outline = new THREE.Box3Helper(new THREE.Box3(), kSelection);
    outline.visible = false;
    scene.add(outline);

    var toggles = new Map([['twin', document.getElementById('show-twin')], ['flat', document.getElementById('show-flat')],
      ['low', document.getElementById('show-low')]]);
    // A mesh is drawn when its kind's box is on, the outliner does not hide it, and no
    // isolation leaves it out.
    var hiddenMeshes = new Set();
    var isolated = null;  // a Set of mesh ids, or null
    function applyToggles() {
      list.forEach(function (mesh) {
        var id = mesh.userData.id;
        var t = toggles.get(mesh.userData.info.kind);
        mesh.visible = (t ? t.checked : true) && !hiddenMeshes.has(id) && (isolated === null || isolated.has(id));
      });
      if (outliner) outliner.refresh();
    }
    var outliner = null;
    var pending = false;
    var renderAxes = null;
    function fit() {
      var w = canvas.clientWidth, h = canvas.clientHeight;
      if (canvas.width !== Math.floor(w * renderer.getPixelRatio()) ||
          canvas.height !== Math.floor(h * renderer.getPixelRatio())) {
        renderer.setSize(w, h, false);
        camera.aspect = w / Math.max(h, 1);
        camera.updateProjectionMatrix();
      }
    }
    function render() {
      pending = false;
      fit();
      renderer.render(scene, camera);
      if (renderAxes) renderAxes();
      state.frames += 1;
    }
    function requestRender() {
      if (!pending) {
        pending = true;
        requestAnimationFrame(render);
      }
    }
    toggles.forEach(function (box) {
      box.addEventListener('change', function () { applyToggles(); requestRender(); });
    });
    controls.addEventListener('change', requestRender);
    window.addEventListener('resize', requestRender);
    document.getElementById('frame-boat').addEventListener('click', frameBoat);
    document.getElementById('frame-all').addEventListener('click', frameAll);
    document.getElementById('frame-selected').addEventListener('click', frameSelected);
    window.addEventListener('keydown', function (e) {
      if (e.ctrlKey || e.metaKey || e.altKey || /^(INPUT|TEXTAREA|SELECT)$/.test(e.target.tagName)) return;
      if (e.key === 'f' || e.key === 'F' || e.key === '.') frameSelected();
      else if (e.key === 'a' || e.key === 'A') frameAll();
      else if (e.key === 'Home') frameBoat();
      else return;
      e.preventDefault();
    });

    // A click that did not drag picks the mesh under the pointer; a double click frames it.
    function meshAt(clientX, clientY) {
      fit();  // the canvas may have changed size since the last frame
      var rect = canvas.getBoundingClientRect();
      var pointer = new THREE.Vector2((clientX - rect.left) / rect.width * 2 - 1,
        -(clientY - rect.top) / rect.height * 2 + 1);
      var ray = new THREE.Raycaster();
      ray.setFromCamera(pointer, camera);
      var hits = ray.intersectObjects(list.filter(function (m) { return m.visible; }), false);
      return hits.length ? hits[0].object.userData.id : null;
    }
    var down = null;
    canvas.addEventListener('pointerdown', function (e) { down = { x: e.clientX, y: e.clientY }; });
    canvas.addEventListener('pointerup', function (e) {
      if (!down || Math.abs(e.clientX - down.x) + Math.abs(e.clientY - down.y) > 4) return;
      pickMesh(meshAt(e.clientX, e.clientY));
    });
    canvas.addEventListener('dblclick', function (e) {
      var id = meshAt(e.clientX, e.clientY);
      if (id === null) return frameBoat();
      pickMesh(id);
      frameSelected();
    });

    // How much of the canvas a mesh's box covers, in pixels, and whether it is in front.
    function screenBox(id) {
      var mesh = list[id];
      if (!mesh) return null;
      fit();
      camera.updateMatrixWorld();
      var b = mesh.geometry.boundingBox, rect = canvas.getBoundingClientRect();
      var x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity, inFront = true;
      for (var i = 0; i < 8; ++i) {
        var p = new THREE.Vector3(i & 1 ? b.max.x : b.min.x, i & 2 ? b.max.y : b.min.y, i & 4 ? b.max.z : b.min.z);
        var v = p.clone().applyMatrix4(camera.matrixWorldInverse);
        if (-v.z < camera.near || -v.z > camera.far) inFront = false;
        p.project(camera);
        x0 = Math.min(x0, p.x); x1 = Math.max(x1, p.x); y0 = Math.min(y0, p.y); y1 = Math.max(y1, p.y);
      }
      return { left: rect.left + (x0 + 1) / 2 * rect.width, right: rect.left + (x1 + 1) / 2 * rect.width,
        top: rect.top + (1 - y1) / 2 * rect.height, bottom: rect.top + (1 - y0) / 2 * rect.height, inFront: inFront };
    }
    // The meshes of ids that the camera does not see at all.
    function outOfSight(ids) {
      camera.updateMatrixWorld();
      var frustum = new THREE.Frustum().setFromMatrix(
        new THREE.Matrix4().multiplyMatrices(camera.projectionMatrix, camera.matrixWorldInverse));
      return ids.filter(function (id) { return list[id] && !frustum.intersectsBox(list[id].geometry.boundingBox); });
    }

    // ---- Display modes: the check's colours, wireframe, face orientation, UV checkers ----
    var checker = (function () {
      var c = document.createElement('canvas');
      c.width = c.height = 256;
      var g = c.getContext('2d');
      // Eight by eight cells whose hue follows u and lightness v, each with an "F" that shows a
      // flipped or turned layout; scrambled coordinates break the pattern.
      for (var i = 0; i < 8; ++i) {
        for (var j = 0; j < 8; ++j) {
          g.fillStyle = 'hsl(' + Math.round(i * 40) + ',70%,' + ((i + j) % 2 ? 38 : 62) + '%)';
          g.fillRect(i * 32, (7 - j) * 32, 32, 32);
          g.fillStyle = (i + j) % 2 ? '#fff' : '#111';
          g.fillRect(i * 32 + 10, (7 - j) * 32 + 6, 4, 20);
          g.fillRect(i * 32 + 10, (7 - j) * 32 + 6, 13, 4);
          g.fillRect(i * 32 + 10, (7 - j) * 32 + 14, 9, 4);
        }
      }
      var t = new THREE.CanvasTexture(c);
      t.wrapS = t.wrapT = THREE.RepeatWrapping;
      return t;
    })();
    var facesMaterial = new THREE.ShaderMaterial({
      side: THREE.DoubleSide,
      extensions: { derivatives: true },
      vertexShader: 'varying vec3 vView;\n' +
        'void main() { vec4 p = modelViewMatrix * vec4(position, 1.0); vView = p.xyz; gl_Position = projectionMatrix * p; }',
      fragmentShader: 'varying vec3 vView;\n' +
        'void main() { vec3 n = normalize(cross(dFdx(vView), dFdy(vView)));\n' +
        '  float light = 0.45 + 0.55 * abs(n.z);\n' +
        '  vec3 colour = gl_FrontFacing ? vec3(0.17, 0.40, 0.90) : vec3(0.86, 0.12, 0.12);\n' +
        '  gl_FragColor = vec4(colour * light, 1.0); }',
    });
    var noCoordinates = new THREE.MeshLambertMaterial({ color: 0x8a8f94, side: THREE.DoubleSide });
    var kLegends = new Map([
      ['colours', 'red: error, amber: warning'],
      ['wireframe', 'every edge, in the check\'s colours'],
      ['faces', 'blue: front faces, red: back faces (flipped or mirrored)'],
      ['uv0', 'each mesh\'s first coordinates; grey: none'],
      ['uv1', 'the second coordinates, from the UV twin; grey: none']]);
    var mode = 'colours';
    function setMode(next) {
      if (!kLegends.has(next)) return;
      mode = next;
      list.forEach(function (mesh) {
        var u = mesh.userData;
        if (!u.materials) {
          u.materials = { colours: mesh.material };
          u.materials.wireframe = new THREE.MeshBasicMaterial({ color: u.base, wireframe: true });
          u.materials.faces = facesMaterial;
          ['uv0', 'uv1'].forEach(function (set) {
            if (u.info[set] === null) { u.materials[set] = noCoordinates; return; }
            u[set] = new THREE.BufferAttribute(new Float32Array(decode(u.info[set])), 2);
            u.materials[set] = new THREE.MeshLambertMaterial({ map: checker, side: THREE.DoubleSide });
          });
        }
        if (next === 'uv0' || next === 'uv1') {
          if (u[next]) mesh.geometry.setAttribute('uv', u[next]);
        }
        mesh.material = u.materials[next];
      });
      document.getElementById('mode-legend').textContent = kLegends.get(next);
      document.querySelectorAll('input[name="display"]').forEach(function (r) { r.checked = r.value === next; });
      requestRender();
    }
    document.querySelectorAll('input[name="display"]').forEach(function (r) {
      r.addEventListener('change', function () { if (r.checked) setMode(r.value); });
    });

    // ---- Measures, the waterline and the axes ---------------------------------------------
    var boatBox = boxOf(boatMeshes());
    var measures = null;
    if (!boatBox.isEmpty()) {
      var size = boatBox.getSize(new THREE.Vector3());
      measures = { length: Math.max(size.x, size.z), beam: Math.min(size.x, size.z), height: boatBox.max.y,
        lengthAxis: size.x >= size.z ? 'x' : 'z' };
      var fixed = function (v) { return (Math.round(v * 100) / 100).toFixed(2); };
      document.getElementById('measures').textContent = 'Length ' + fixed(measures.length) + ' (along ' +
        measures.lengthAxis + ') \u00b7 beam ' + fixed(measures.beam) + ' \u00b7 mast height ' + fixed(measures.height) +
        ' above the waterline (y = 0), in units';
      // The waterline: a grid on y = 0 under the boat, in cells of a round size.
      var span = Math.max(measures.length, measures.beam) * 1.6;
      var cell = Math.pow(10, Math.floor(Math.log10(Math.max(span / 5, 1e-6))));
      var divisions = Math.max(1, Math.min(400, Math.ceil(span / cell)));
      var grid = new THREE.GridHelper(divisions * cell, divisions, 0x5d7a93, 0xa9bac8);
      var centre = boatBox.getCenter(new THREE.Vector3());
      grid.position.set(centre.x, 0, centre.z);
      scene.add(grid);
    }
    state.measures = measures;
    var axesScene = new THREE.Scene();
    var axesCamera = new THREE.OrthographicCamera(-1.6, 1.6, 1.6, -1.6, 0.1, 10);
    axesScene.add(new THREE.AxesHelper(1));
    [['x', 0xff3b3b, [1.3, 0, 0]], ['y', 0x2fb82f, [0, 1.3, 0]], ['z', 0x3b6bff, [0, 0, 1.3]]].forEach(function (a) {
      var c = document.createElement('canvas');
      c.width = c.height = 64;
      var g = c.getContext('2d');
      g.fillStyle = '#' + a[1].toString(16).padStart(6, '0');
      g.font = 'bold 48px sans-serif';
      g.textAlign = 'center';
      g.textBaseline = 'middle';
      g.fillText(a[0].toUpperCase(), 32, 34);
      var sprite = new THREE.Sprite(new THREE.SpriteMaterial({ map: new THREE.CanvasTexture(c), depthTest: false }));
      sprite.position.fromArray(a[2]);
      sprite.scale.setScalar(0.55);
      axesScene.add(sprite);
    });
    renderAxes = function () {
      var s = 96, w = canvas.clientWidth;
      axesCamera.position.copy(camera.position).sub(controls.target).setLength(4);
      axesCamera.up.copy(camera.up);
      axesCamera.lookAt(0, 0, 0);
      renderer.autoClear = false;
      renderer.clearDepth();
      renderer.setViewport(w - s, 0, s, s);
      renderer.render(axesScene, axesCamera);
      renderer.setViewport(0, 0, w, canvas.clientHeight);
      renderer.autoClear = true;
    };

    // ---- The outliner: every tree of the solid in its hierarchy ---------------------------
    outliner = (function () {
      var box = document.getElementById('outliner');
      var search = document.getElementById('outliner-search');
      var trees = data.view.trees;
      var children = trees.map(function () { return []; });
      trees.forEach(function (t, i) { if (t[1] >= 0 && t[1] < i) children[t[1]].push(i); });
      // The meshes under each tree, itself included.
      var meshesUnder = trees.map(function () { return []; });
      for (var i = trees.length - 1; i >= 0; --i) {
        if (trees[i][2] >= 0) meshesUnder[i].push(trees[i][2]);
        if (trees[i][1] >= 0 && trees[i][1] < i) Array.prototype.push.apply(meshesUnder[trees[i][1]], meshesUnder[i]);
      }
      var items = [];
      function make(i, parentList) {
        var li = el('li', 'tree');
        li.dataset.tree = i;
        var row = el('div', 'tree-row');
        var eye = document.createElement('input');
        eye.type = 'checkbox';
        eye.checked = true;
        eye.title = 'show or hide';
        eye.setAttribute('aria-label', 'show ' + (trees[i][0] || 'the boat'));
        eye.addEventListener('change', function () {
          meshesUnder[i].forEach(function (id) { if (eye.checked) hiddenMeshes.delete(id); else hiddenMeshes.add(id); });
          applyToggles();
          requestRender();
        });
        row.appendChild(eye);
        var label = el('span', trees[i][2] >= 0 ? 'tree-name mesh' : 'tree-name', trees[i][0] || '(boat)');
        if (trees[i][2] >= 0) {
          var id = trees[i][2];
          label.classList.add('status-' + data.view.meshes[id].status);
          label.addEventListener('click', function () { pickMesh(id); });
        }
        row.appendChild(label);
        var isolate = el('button', 'isolate', 'isolate');
        isolate.type = 'button';
        isolate.addEventListener('click', function () {
          isolated = new Set(meshesUnder[i]);
          meshesUnder[i].forEach(function (id) {
            hiddenMeshes.delete(id);
            var t = toggles.get(list[id].userData.info.kind);
            if (t) t.checked = true;
          });
          applyToggles();
          frameSelectedOr(meshesUnder[i]);
        });
        row.appendChild(isolate);
        li.appendChild(row);
        items[i] = { li: li, eye: eye };
        if (children[i].length) {
          var ul = el('ul');
          children[i].forEach(function (c) { make(c, ul); });
          li.appendChild(ul);
        }
        parentList.appendChild(li);
      }
      trees.forEach(function (t, i) { if (t[1] < 0) make(i, box); });
      search.addEventListener('input', function () {
        var q = search.value.toLowerCase();
        // A tree is listed when its name or a name below it holds the text.
        var match = trees.map(function () { return false; });
        for (var k = trees.length - 1; k >= 0; --k) {
          if (!q || trees[k][0].toLowerCase().indexOf(q) >= 0) match[k] = true;
          if (match[k] && trees[k][1] >= 0) match[trees[k][1]] = true;
        }
        items.forEach(function (item, k) { if (item) item.li.hidden = !match[k]; });
      });
      document.getElementById('show-all').addEventListener('click', function () {
        isolated = null;
        hiddenMeshes.clear();
        applyToggles();
        requestRender();
      });
      var treeOfMesh = new Map();
      trees.forEach(function (t, k) { if (t[2] >= 0) treeOfMesh.set(t[2], k); });
      var marked = [];
      return {
        // The selected meshes' trees are marked, and the first comes into the outliner's sight.
        mark: function (ids) {
          marked.forEach(function (k) { items[k].li.classList.remove('selected'); });
          marked = ids.map(function (id) { return treeOfMesh.get(id); }).filter(function (k) { return k !== undefined && items[k]; });
          marked.forEach(function (k) { items[k].li.classList.add('selected'); });
          if (marked.length) {
            var row = items[marked[0]].li.firstChild, r = row.getBoundingClientRect(), b = box.getBoundingClientRect();
            if (r.top < b.top || r.bottom > b.bottom) box.scrollTop += r.top - b.top - b.height / 2;
          }
        },
        refresh: function () {
          items.forEach(function (item, k) {
            if (!item) return;
            var under = meshesUnder[k];
            item.eye.checked = under.length === 0 || under.some(function (id) { return list[id].visible; });
          });
        },
      };
    })();
    function frameSelectedOr(ids) {
      var chosen = ids.map(function (id) { return list[id]; }).filter(Boolean);
      if (chosen.length) frameBox(boxOf(chosen));
    }

    applyToggles();
    fit();
    frameBoat();
    setMode('colours');
    render();
    return {
      // Highlighted meshes keep their colour, so that a red one stays red: a wire and a box in the
      // selection's blue mark them. A mesh asked for is shown even when its kind is hidden, and
      // framed when it is out of sight.
      highlight: function (ids, frameIfAway) {
        list.forEach(function (mesh) {
          if (mesh.userData.marker) {
            mesh.remove(mesh.userData.marker);
            mesh.userData.marker = null;
          }
        });
        outline.visible = false;
        var shown = new THREE.Box3();
        ids.forEach(function (id) {
          var mesh = list[id];
          if (!mesh) return;
          var t = toggles.get(mesh.userData.info.kind);
          if (t && !t.checked) t.checked = true;
          hiddenMeshes.delete(id);
          if (isolated !== null && !isolated.has(id)) isolated = null;
          applyToggles();
          var marker = new THREE.Mesh(mesh.geometry, new THREE.MeshBasicMaterial(
            { color: kSelection, wireframe: true, transparent: true, opacity: 0.55 }));
          mesh.add(marker);
          mesh.userData.marker = marker;
          shown.union(mesh.geometry.boundingBox);
        });
        if (outliner) outliner.mark(ids);
        if (!shown.isEmpty()) {
          outline.box.copy(shown);
          outline.visible = true;
          // Those out of sight are framed, alone: a far mesh beside a near one is not a dot.
          var away = frameIfAway ? outOfSight(ids) : [];
          if (away.length) frameBox(boxOf(away.map(function (id) { return list[id]; })));
        }
        requestRender();
      },
      isHighlighted: function (id) { return !!(list[id] && list[id].userData.marker); },
      colourOf: function (id) { return list[id] ? list[id].material.color.getHex() : null; },
      visibleMeshes: function () { return list.filter(function (m) { return m.visible; }).map(function (m) { return m.userData.id; }); },
      screenBox: screenBox,
      // A point of the canvas where a click meets this mesh first, or null.
      pointOn: function (id) {
        var mesh = list[id];
        if (!mesh || !mesh.visible) return null;
        camera.updateMatrixWorld();
        var pos = mesh.geometry.attributes.position, index = mesh.geometry.index, rect = canvas.getBoundingClientRect();
        var triangles = index.count / 3, step = Math.max(1, Math.floor(triangles / 200));
        for (var t = 0; t < triangles; t += step) {
          var c = new THREE.Vector3();
          for (var k = 0; k < 3; ++k) c.add(new THREE.Vector3().fromBufferAttribute(pos, index.getX(t * 3 + k)));
          c.divideScalar(3).project(camera);
          if (Math.abs(c.x) > 0.98 || Math.abs(c.y) > 0.98 || c.z > 1) continue;
          var x = rect.left + (c.x + 1) / 2 * rect.width, y = rect.top + (1 - c.y) / 2 * rect.height;
          if (meshAt(x, y) === id) return { x: x, y: y };
        }
        return null;
      },
      frameBoat: frameBoat,
      setMode: setMode,
      mode: function () { return mode; },
      materialOf: function (id) { return list[id] ? list[id].material.type + (list[id].material.wireframe ? ':wire' : '') : null; },
      frameAll: frameAll,
      frameSelected: frameSelected,
    };
  }

  if (data.view.reason !== null) {
    showReason(data.view.reason);
  } else {
    var made = makeView();
    if (typeof made === 'string') {
      state.viewError = made;
      showReason(made);
    } else {
      view = made;
      state.view = view;
    }
  }
  state.ready = true;
  document.body.dataset.ready = 'true';
})();
