# Gives every material of a binary glTF file a base colour texture (one image "hull.tga", which need
# not exist), so that gltfpack keeps the texture coordinates of every mesh: it drops those of
# untextured materials.  python3 add_base_textures.py IN.glb OUT.glb
import json
import struct
import sys

data = open(sys.argv[1], 'rb').read()
json_length = struct.unpack_from('<I', data, 12)[0]
doc = json.loads(data[20:20 + json_length])
rest = data[20 + json_length:]
doc.setdefault('images', []).append({'uri': 'hull.tga'})
doc.setdefault('textures', []).append({'source': len(doc['images']) - 1})
texture = len(doc['textures']) - 1
for material in doc.get('materials', []):
    pbr = material.setdefault('pbrMetallicRoughness', {})
    pbr.setdefault('baseColorTexture', {'index': texture})
text = json.dumps(doc, separators=(',', ':')).encode()
text += b' ' * (-len(text) % 4)
total = 12 + 8 + len(text) + len(rest)
with open(sys.argv[2], 'wb') as out:
    out.write(b'glTF' + struct.pack('<II', 2, total) + struct.pack('<I', len(text)) + b'JSON' + text + rest)
