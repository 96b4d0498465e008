# Re-exports a glTF model with Blender's own glTF exporter at its default settings, as an artist's
# Blender would:  blender -b --factory-startup --python blender_export.py -- IN OUT FORMAT VARIANT
# FORMAT: GLB or GLTF_SEPARATE. VARIANT: plain; two-materials (a second material on the hull's
# faces ahead of the mast, so that the hull is written as two primitives in material order);
# turned (the top empty removed: the hull object is at the top, and the exporter puts the turn
# to y-up axes on its node, the frames below it being z-up ones).
import sys

import numpy

numpy.bool = bool  # Debian 12's numpy 1.24 no longer has the alias Blender 3.4's glTF add-on uses

import bpy

src, out, fmt, variant = sys.argv[sys.argv.index('--') + 1:]
bpy.ops.wm.read_factory_settings(use_empty=True)
bpy.ops.import_scene.gltf(filepath=src)
hull = bpy.data.objects['Hull']
if variant == 'two-materials':
    first = hull.data.materials[0] if hull.data.materials else bpy.data.materials.new('Hull')
    if not hull.data.materials:
        hull.data.materials.append(first)
    hull.data.materials.append(bpy.data.materials.new('HullFront'))
    for polygon in hull.data.polygons:
        if polygon.center.x > 0.9:
            polygon.material_index = 1
elif variant == 'turned':
    # Without the empty above them, the exporter turns each top object from Blender's z-up axes
    # to glTF's y-up ones on the object itself: the hull's node carries the turn.
    for child in [o for o in bpy.data.objects if o.parent and o.parent.name == '<3DSRoot>']:
        world = child.matrix_world.copy()
        child.parent = None
        child.matrix_world = world
    bpy.data.objects.remove(bpy.data.objects['<3DSRoot>'])
elif variant != 'plain':
    raise SystemExit('unknown variant ' + variant)
bpy.ops.export_scene.gltf(filepath=out, export_format=fmt)
