// The report page's own script: the problems and the tables from the data the program wrote
// into the page, and the converted boat drawn with three.js. Everything is inline: the page
// opens from the disk with no server and no network.
(function () {
  'use strict';
  var data = JSON.parse(document.getElementById('report-data').textContent);
  var check = data.check;
  // What the page shows now, for a reader (and the browser tests) to read back.
  var state = {
    ready: false,
    frames: 0,
    highlighted: null,
    highlightedMeshes: [],
    selectedRows: [],
    selectedProblem: null,
    viewError: null,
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
  function plural(n, one, many) { return n + ' ' + (n === 1 ? one : many); }

  // ---- Summary -------------------------------------------------------------------------------
  var summary = document.getElementById('summary');
  if (data.run.kind === 'import') {
    summary.appendChild(el('span', data.run.ok ? 'ok' : 'failed', data.run.outcome));
    summary.appendChild(document.createTextNode(' \u2014 import: it stops at the first error; --check lists every one. '));
  } else {
    summary.appendChild(document.createTextNode('Check: '));
  }
  summary.appendChild(el('span', 'counts',
    plural(check.errors, 'error', 'errors') + ', ' + plural(check.warnings, 'warning', 'warnings')));

  // ---- Problems, grouped by file -------------------------------------------------------------
  var problemItems = [];
  var problemsBox = document.getElementById('problems');
  if (check.problems.length === 0) problemsBox.appendChild(el('p', 'none', 'No problem found.'));
  var groups = {};
  var groupOrder = [];
  check.problems.forEach(function (p, i) {
    var key = p.file === null ? '' : p.file;
    if (!(key in groups)) {
      var group = el('div', 'group');
      group.dataset.file = key;
      group.appendChild(el('h3', null, key === '' ? 'General' : key));
      var list = el('ul', 'problems');
      group.appendChild(list);
      groups[key] = list;
      groupOrder.push(group);
    }
    var li = el('li', 'problem ' + p.severity);
    li.dataset.index = i;
    li.appendChild(el('span', 'code', p.code));
    li.appendChild(el('span', 'severity', p.severity));
    var where = [];
    if (p.mesh !== null) where.push('mesh ' + p.mesh);
    if (p.sail !== null) where.push('sail ' + p.sail);
    if (p.line !== null) where.push('line ' + p.line);
    if (where.length) li.appendChild(el('span', 'where', '[' + where.join(', ') + ']'));
    li.appendChild(el('span', 'message', p.message));
    li.addEventListener('click', function () { selectProblem(i); });
    groups[key].appendChild(li);
    problemItems.push(li);
  });
  groupOrder.forEach(function (g) { problemsBox.appendChild(g); });

  // ---- Tables --------------------------------------------------------------------------------
  var rowsById = {};
  var rowsOfMesh = {};
  function addRow(tbody, row, cells) {
    var tr = el('tr', 'status-' + row.status);
    tr.id = row.id;
    tr.dataset.name = row.name;
    tr.dataset.status = row.status;
    cells.forEach(function (c) {
      var td = el('td', c.cls || null);
      if (c.node) td.appendChild(c.node); else td.textContent = c.text;
      tr.appendChild(td);
    });
    var status = el('td', 'status', row.status);
    tr.appendChild(status);
    tr.addEventListener('click', function () { selectRow(row.id); });
    tbody.appendChild(tr);
    rowsById[row.id] = { tr: tr, row: row };
    row.meshes.forEach(function (m) { (rowsOfMesh[m] = rowsOfMesh[m] || []).push(row.id); });
  }
  function header(table, names) {
    var thead = el('thead');
    var tr = el('tr');
    names.concat(['Status']).forEach(function (n) { tr.appendChild(el('th', null, n)); });
    thead.appendChild(tr);
    table.appendChild(thead);
    var tbody = el('tbody');
    table.appendChild(tbody);
    return tbody;
  }
  function treeText(t, withCounts) {
    if (!t) return { text: '\u2014' };
    var span = el('span', t.found ? null : 'missing',
      t.name + (t.found ? (withCounts ? ' (' + t.vertices + ' vertices)' : ' \u2713') : ' \u2014 missing'));
    return { node: span };
  }

  var meshTable = document.getElementById('mesh-table');
  var meshBody = header(meshTable, ['Mesh', 'Found', 'Vertices', 'Triangles', 'UV twin', 'Low-detail version']);
  data.meshSet.rows.forEach(function (r) {
    var name = el('span', null, r.name + (r.view !== r.name ? ' (' + r.view + ')' : ''));
    r.caseMisses.forEach(function (m) {
      name.appendChild(el('div', 'bad', m + ' differs only in case'));
    });
    var twin;
    if (r.twin === null) twin = { text: 'merged before (prepared solid)' };
    else if (!r.twin.found) twin = { node: el('span', 'missing', r.twin.name + ' \u2014 none') };
    else twin = { node: el('span', r.twin.matches ? null : 'bad', r.twin.name + ' (' + r.twin.vertices +
      ' vertices, ' + r.twin.triangles + ' triangles): ' + (r.twin.matches ? 'matches' : 'does not match')) };
    var low = r.low === null ? { text: '\u2014' } :
      { node: el('span', r.low.found ? null : 'missing', r.low.name + (r.low.found ? ' \u2713' : ' \u2014 missing')) };
    addRow(meshBody, r, [
      { node: name },
      { text: r.found ? 'yes' : 'no', cls: r.found ? null : 'missing' },
      { text: r.found ? r.vertices : '', cls: 'num' },
      { text: r.found ? r.triangles : '', cls: 'num' },
      twin, low]);
  });

  var sailTable = document.getElementById('sail-table');
  if (!data.sails.known) {
    sailTable.appendChild(el('caption', 'missing', 'The sails are not known: BoatParam.xml was not read.'));
  }
  var sailBody = header(sailTable, ['Sail', 'Type', 'Tree', 'Flat twin', 'Boom', 'Boom, low detail']);
  data.sails.rows.forEach(function (s) {
    var flat = treeText(s.flat, false);
    if (s.flat && s.flat.found && 'matches' in s.flat)
      flat = { node: el('span', s.flat.matches ? null : 'bad', s.flat.name + ' (' + s.flat.vertices + ' vertices): ' +
        (s.flat.matches ? 'matches' : 'does not match the sail')) };
    addRow(sailBody, s, [
      { text: s.name === '' ? '(no SailId)' : s.name },
      { text: s.type },
      treeText(s.sail, true),
      flat,
      treeText(s.boom, false),
      treeText(s.boomLow, false)]);
  });

  // ---- Selection -----------------------------------------------------------------------------
  var view = null;  // set below when the view works
  function markRows(ids) {
    state.selectedRows.forEach(function (id) { if (rowsById[id]) rowsById[id].tr.classList.remove('selected'); });
    state.selectedRows = ids.slice();
    ids.forEach(function (id) { if (rowsById[id]) rowsById[id].tr.classList.add('selected'); });
  }
  function markProblem(i) {
    if (state.selectedProblem !== null) problemItems[state.selectedProblem].classList.remove('selected');
    state.selectedProblem = i;
    if (i !== null) problemItems[i].classList.add('selected');
  }
  function highlight(names) {
    state.highlightedMeshes = names.slice();
    state.highlighted = names.length ? names[0] : null;
    document.body.dataset.highlighted = state.highlighted || '';
    document.getElementById('picked').textContent = names.length ? 'Selected: ' + names.join(', ') : '';
    if (view) view.highlight(names);
  }
  function selectProblem(i) {
    var link = data.links[i];
    markProblem(i);
    markRows(link.rows);
    highlight(link.meshes);
  }
  function selectRow(id) {
    var entry = rowsById[id];
    if (!entry) return;
    markProblem(null);
    markRows([id]);
    highlight(entry.row.meshes);
  }
  function pickMesh(name) {
    markProblem(null);
    var ids = rowsOfMesh[name] || [];
    markRows(ids);
    if (ids.length) rowsById[ids[0]].tr.scrollIntoView({ block: 'nearest' });
    highlight(name === null ? [] : [name]);
  }
  state.select = selectProblem;
  state.selectRow = selectRow;
  state.pickMesh = pickMesh;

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

  var kSkinColours = { Hull: 0xb7c3ce, Sails: 0xf4f0e2, Spi: 0x8db4e2 };
  var kStatusColours = { error: 0xd62828, warning: 0xe09b00 };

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

    var objects = {};
    var list = [];
    var box = new THREE.Box3();
    data.view.meshes.forEach(function (m) {
      var geometry = new THREE.BufferGeometry();
      geometry.setAttribute('position', new THREE.BufferAttribute(new Float32Array(decode(m.positions)), 3));
      var indices = m.index32 ? new Uint32Array(decode(m.indices)) : new Uint16Array(decode(m.indices));
      geometry.setIndex(new THREE.BufferAttribute(indices, 1));
      geometry.computeVertexNormals();
      geometry.computeBoundingBox();
      var base = kStatusColours[m.status] || kSkinColours[m.skin] || kSkinColours.Hull;
      var material = new THREE.MeshPhongMaterial({ color: base, side: THREE.DoubleSide, flatShading: true, shininess: 20 });
      var mesh = new THREE.Mesh(geometry, material);
      mesh.name = m.name;
      mesh.userData = { info: m, base: base };
      objects[m.name] = mesh;
      list.push(mesh);
      scene.add(mesh);
      if (m.kind === 'main') box.union(geometry.boundingBox);
    });
    if (box.isEmpty()) list.forEach(function (mesh) { box.union(mesh.geometry.boundingBox); });

    var controls = new THREE.OrbitControls(camera, canvas);
    controls.enableDamping = false;
    var sphere = box.getBoundingSphere(new THREE.Sphere());
    var radius = Math.max(sphere.radius, 1e-3);
    controls.target.copy(sphere.center);
    camera.near = radius / 100;
    camera.far = radius * 100;
    var distance = radius / Math.sin(THREE.Math.degToRad(camera.fov / 2)) * 1.05;
    camera.position.copy(sphere.center).add(new THREE.Vector3(1.0, 0.45, 0.9).normalize().multiplyScalar(distance));
    camera.updateProjectionMatrix();
    controls.update();

    var outline = new THREE.Box3Helper(new THREE.Box3(), 0xffb000);
    outline.visible = false;
    scene.add(outline);

    var toggles = { twin: document.getElementById('show-twin'), flat: document.getElementById('show-flat'),
      low: document.getElementById('show-low') };
    function applyToggles() {
      list.forEach(function (mesh) {
        var t = toggles[mesh.userData.info.kind];
        mesh.visible = t ? t.checked : true;
      });
    }
    var pending = false;
    function render() {
      pending = false;
      var w = canvas.clientWidth, h = canvas.clientHeight;
      if (canvas.width !== Math.floor(w * renderer.getPixelRatio()) ||
          canvas.height !== Math.floor(h * renderer.getPixelRatio())) {
        renderer.setSize(w, h, false);
        camera.aspect = w / Math.max(h, 1);
        camera.updateProjectionMatrix();
      }
      renderer.render(scene, camera);
      state.frames += 1;
    }
    function requestRender() {
      if (!pending) {
        pending = true;
        requestAnimationFrame(render);
      }
    }
    Object.keys(toggles).forEach(function (k) {
      toggles[k].addEventListener('change', function () { applyToggles(); requestRender(); });
    });
    controls.addEventListener('change', requestRender);
    window.addEventListener('resize', requestRender);

    // A click that did not drag picks the mesh under the pointer.
    var down = null;
    canvas.addEventListener('pointerdown', function (e) { down = { x: e.clientX, y: e.clientY }; });
    canvas.addEventListener('pointerup', function (e) {
      if (!down || Math.abs(e.clientX - down.x) + Math.abs(e.clientY - down.y) > 4) return;
      var rect = canvas.getBoundingClientRect();
      var pointer = new THREE.Vector2((e.clientX - rect.left) / rect.width * 2 - 1,
        -(e.clientY - rect.top) / rect.height * 2 + 1);
      var ray = new THREE.Raycaster();
      ray.setFromCamera(pointer, camera);
      var hits = ray.intersectObjects(list.filter(function (m) { return m.visible; }), false);
      pickMesh(hits.length ? hits[0].object.name : null);
    });

    applyToggles();
    render();
    return {
      highlight: function (names) {
        list.forEach(function (mesh) {
          mesh.material.emissive.setHex(0x000000);
        });
        outline.visible = false;
        var shown = new THREE.Box3();
        names.forEach(function (name) {
          var mesh = objects[name];
          if (!mesh) return;
          // A mesh asked for is shown even when its kind is hidden.
          var t = toggles[mesh.userData.info.kind];
          if (t && !t.checked) { t.checked = true; applyToggles(); }
          mesh.material.emissive.setHex(0x705000);
          shown.union(mesh.geometry.boundingBox);
        });
        if (!shown.isEmpty()) {
          outline.box.copy(shown);
          outline.visible = true;
        }
        requestRender();
      },
      emissiveOf: function (name) { return objects[name] ? objects[name].material.emissive.getHex() : null; },
      colourOf: function (name) { return objects[name] ? objects[name].material.color.getHex() : null; },
      visibleMeshes: function () { return list.filter(function (m) { return m.visible; }).map(function (m) { return m.name; }); },
      screenPointOf: function (name) {
        var mesh = objects[name];
        if (!mesh) return null;
        var c = mesh.geometry.boundingBox.getCenter(new THREE.Vector3()).project(camera);
        var rect = canvas.getBoundingClientRect();
        return { x: rect.left + (c.x + 1) / 2 * rect.width, y: rect.top + (1 - c.y) / 2 * rect.height };
      },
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
