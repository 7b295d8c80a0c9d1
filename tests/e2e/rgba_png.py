"""An RGBA PNG written by hand (zlib and struct): the subpicture images the end-to-end scripts
give spumux."""
import struct
import zlib


def write_png(out, w, h, pixel):
    """`pixel(x, y)`: four bytes, R G B A, of each pixel of a w x h image."""
    rows = b''.join(b'\0' + b''.join(pixel(x, y) for x in range(w)) for y in range(h))

    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))

    with open(out, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0))
                + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))
