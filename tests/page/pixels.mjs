// Reads the pixels of a screenshot, so a test can check what was painted, not only the document.
// Playwright's screenshots are PNG files of 8-bit RGB or RGBA, not interlaced: that is all this
// decodes.
import zlib from 'node:zlib';

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

export function decodePng(png) {
  let offset = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const data = [];
  while (offset < png.length) {
    const length = png.readUInt32BE(offset);
    const type = png.toString('latin1', offset + 4, offset + 8);
    const body = png.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[12] !== 0 || (body[9] !== 2 && body[9] !== 6)) throw new Error('unsupported PNG');
      channels = body[9] === 6 ? 4 : 3;
    } else if (type === 'IDAT') {
      data.push(body);
    }
    offset += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y += 1) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; x += 1) {
      const value = raw[y * (stride + 1) + 1 + x];
      const a = x >= channels ? out[y * stride + x - channels] : 0;
      const b = y > 0 ? out[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? out[(y - 1) * stride + x - channels] : 0;
      const predictor = [0, a, b, (a + b) >> 1, paeth(a, b, c)][filter];
      out[y * stride + x] = (value + predictor) & 0xff;
    }
  }
  return {
    width,
    height,
    pixel(x, y) {
      const at = y * stride + x * channels;
      return [out[at], out[at + 1], out[at + 2]];
    },
  };
}

// How many pixels of the element's box in a screenshot of the viewport are within `tolerance`
// of the colour `rgb` ("rgb(r, g, b)" as getComputedStyle gives it, or [r, g, b]).
export async function paintedPixels(page, selector, rgb, tolerance = 12) {
  const target = typeof rgb === 'string' ? rgb.match(/\d+/g).slice(0, 3).map(Number) : rgb;
  const box = await page.locator(selector).boundingBox();
  if (!box) return 0;
  const shot = decodePng(await page.screenshot({ animations: 'disabled' }));
  let count = 0;
  for (let y = Math.max(0, Math.floor(box.y)); y < Math.min(shot.height, box.y + box.height); y += 1) {
    for (let x = Math.max(0, Math.floor(box.x)); x < Math.min(shot.width, box.x + box.width); x += 1) {
      const [r, g, b] = shot.pixel(x, y);
      if (Math.abs(r - target[0]) <= tolerance && Math.abs(g - target[1]) <= tolerance
        && Math.abs(b - target[2]) <= tolerance) count += 1;
    }
  }
  return count;
}
