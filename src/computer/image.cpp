#include "computer/image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>

#include <zlib.h>

namespace qelt::computer {
namespace {

// The float truncated to an unsigned 32-bit integer, saturating at both ends.
std::uint32_t truncate_u32(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

// The source span [lo, hi) that output index k covers along one axis.
struct Span {
  std::uint32_t lo, hi;
};
Span block(std::uint32_t k, float ratio, std::uint32_t source) {
  std::uint32_t lo = truncate_u32(static_cast<float>(k) * ratio);
  // A product rounded up to the source's size still names its last pixel.
  if (source > 0) lo = std::min(lo, source - 1);
  std::uint32_t hi = std::min(truncate_u32(static_cast<float>(k + 1) * ratio), source);
  return {lo, std::max(hi, lo + 1)};
}

void put_u32(std::string& out, std::uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
  out.append(b, 4);
}

// The CRC-32 of a chunk's type and data, as the chunk's 4 closing bytes.
std::string crc_of(std::string_view type_and_data) {
  uLong crc = crc32(0, nullptr, 0);
  // crc32 takes at most a 32-bit length at a time.
  for (std::size_t done = 0; done < type_and_data.size();) {
    const std::size_t n = std::min<std::size_t>(type_and_data.size() - done, std::size_t{1} << 30);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(type_and_data.data() + done), static_cast<uInt>(n));
    done += n;
  }
  std::string out;
  put_u32(out, static_cast<std::uint32_t>(crc));
  return out;
}

void put_chunk(std::string& png, const char* type, std::string_view data) {
  put_u32(png, static_cast<std::uint32_t>(data.size()));
  const std::size_t at = png.size();
  png.append(type, 4);
  png.append(data);
  png += crc_of(std::string_view(png).substr(at));
}

// One row of blue-green-red-x pixels as red, green, blue.
void to_rgb(const std::uint8_t* bgrx, std::uint32_t width, std::uint8_t* rgb) {
  for (std::uint32_t x = 0; x < width; ++x) {
    rgb[x * 3] = bgrx[x * 4 + 2];
    rgb[x * 3 + 1] = bgrx[x * 4 + 1];
    rgb[x * 3 + 2] = bgrx[x * 4];
  }
}

std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// The filtered byte of each filter type: none, sub, up, average, Paeth.
std::uint8_t filtered(int type, std::uint8_t x, std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  switch (type) {
    case 0: return x;
    case 1: return static_cast<std::uint8_t>(x - a);
    case 2: return static_cast<std::uint8_t>(x - b);
    case 3: return static_cast<std::uint8_t>(x - ((a + b) >> 1));
    default: return static_cast<std::uint8_t>(x - paeth(a, b, c));
  }
}

int magnitude(std::uint8_t v) { return std::abs(static_cast<int>(static_cast<std::int8_t>(v))); }

// Writes the filter type and the filtered bytes of cur (n bytes; prev is the row above, or
// zeros) to out, with the filter whose bytes, read as signed, sum to the least: the usual guess
// at which filter deflates best.
void filter_row(const std::uint8_t* prev, const std::uint8_t* cur, std::size_t n, std::uint8_t* out) {
  constexpr std::size_t bpp = 3;
  std::uint32_t cost[5] = {0, 0, 0, 0, 0};
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t x = cur[i], a = i >= bpp ? cur[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
    cost[0] += magnitude(x);
    cost[1] += magnitude(static_cast<std::uint8_t>(x - a));
    cost[2] += magnitude(static_cast<std::uint8_t>(x - b));
    cost[3] += magnitude(static_cast<std::uint8_t>(x - ((a + b) >> 1)));
    cost[4] += magnitude(static_cast<std::uint8_t>(x - paeth(a, b, c)));
  }
  const int best = static_cast<int>(std::min_element(cost, cost + 5) - cost);
  out[0] = static_cast<std::uint8_t>(best);
  for (std::size_t i = 0; i < n; ++i)
    out[1 + i] = filtered(best, cur[i], i >= bpp ? cur[i - bpp] : 0, prev[i], i >= bpp ? prev[i - bpp] : 0);
}

// Rows [first, last) filtered and deflated at the fastest level: the compressed bytes, ending on
// a byte boundary (a full flush) or, for the last strip, with the final block; and the Adler-32
// of the filtered rows.
struct Strip {
  std::uint32_t first = 0, last = 0;
  std::unique_ptr<std::uint8_t[]> out;  // not zeroed: deflate writes what is used
  std::size_t out_size = 0;
  uLong adler = 1;
  std::size_t raw_bytes = 0;
  bool ok = false;
};

void deflate_rows(std::span<const std::uint8_t> pixels, std::uint32_t width, Strip& s, bool final) {
  const std::size_t n = std::size_t{width} * 3;
  const std::size_t stride = std::size_t{width} * 4;
  std::vector<std::uint8_t> prev(n, 0), cur(n), row(n + 1);
  if (s.first > 0) to_rgb(pixels.data() + (s.first - 1) * stride, width, prev.data());
  s.raw_bytes = (n + 1) * (s.last - s.first);

  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
  struct End {
    z_stream& z;
    ~End() { deflateEnd(&z); }
  } end{z};
  const std::size_t bound = deflateBound(&z, static_cast<uLong>(s.raw_bytes)) + 16;
  if (bound > std::numeric_limits<uInt>::max()) return;
  s.out.reset(new std::uint8_t[bound]);
  z.next_out = s.out.get();
  z.avail_out = static_cast<uInt>(bound);
  int rc = Z_OK;
  for (std::uint32_t y = s.first; y < s.last && rc == Z_OK; ++y) {
    to_rgb(pixels.data() + y * stride, width, cur.data());
    filter_row(prev.data(), cur.data(), n, row.data());
    std::swap(prev, cur);
    s.adler = adler32(s.adler, row.data(), static_cast<uInt>(row.size()));
    z.next_in = row.data();
    z.avail_in = static_cast<uInt>(row.size());
    const bool more = y + 1 < s.last;
    rc = deflate(&z, more ? Z_NO_FLUSH : (final ? Z_FINISH : Z_FULL_FLUSH));
  }
  s.ok = final ? rc == Z_STREAM_END : (rc == Z_OK && z.avail_in == 0 && z.avail_out > 0);
  s.out_size = z.total_out;
}

// deflate_rows, with running out of memory as a failed strip: on a helper thread an exception
// would end the process.
void deflate_strip(std::span<const std::uint8_t> pixels, std::uint32_t width, Strip& s, bool final) noexcept {
  try {
    deflate_rows(pixels, width, s, final);
  } catch (const std::bad_alloc&) {
    s.ok = false;
  }
}

// How many strips in_strips cuts `count` rows into: one a core, at most 8, each at least 64 rows.
std::uint32_t strip_count(std::uint32_t count) {
  const unsigned cores = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  return std::max<std::uint32_t>(1, std::min<std::uint32_t>(cores, count / 64));
}

// Runs work(k, first, last) for each of `strips` strips k of rows [first, last) of [0, count) at
// once, strip 0 on this thread; returns when all are done. The caller passes the strip count it
// sized its per-strip state by: the number of cores may change between two asks.
template <class Work>
void in_strips(std::uint32_t count, std::uint32_t strips, Work&& work) {
  auto bound = [&](std::uint32_t k) { return static_cast<std::uint32_t>(std::uint64_t{count} * k / strips); };
  std::vector<std::jthread> helpers;
  helpers.reserve(strips - 1);
  for (std::uint32_t k = 1; k < strips; ++k) {
    try {
      helpers.emplace_back([&, k] { work(k, bound(k), bound(k + 1)); });
    } catch (const std::system_error&) {
      work(k, bound(k), bound(k + 1));  // no thread to be had: this one does it
    }
  }
  work(0, bound(0), bound(1));
}

}  // namespace

std::vector<std::uint8_t> downscale(std::span<const std::uint8_t> pixels, std::uint32_t source_width,
                                    std::uint32_t source_height, std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> out(std::size_t{width} * height * 4, 0);
  if (width == 0 || height == 0) return out;
  const float rx = static_cast<float>(source_width) / static_cast<float>(width);
  const float ry = static_cast<float>(source_height) / static_cast<float>(height);
  const std::size_t stride = std::size_t{source_width} * 4;
  std::vector<Span> columns(width);
  for (std::uint32_t i = 0; i < width; ++i) columns[i] = block(i, rx, source_width);
  auto output_rows = [&](std::uint32_t, std::uint32_t first, std::uint32_t last) {
    for (std::uint32_t j = first; j < last; ++j) {
      const Span rows = block(j, ry, source_height);
      for (std::uint32_t i = 0; i < width; ++i) {
        const Span cols = columns[i];
        std::uint32_t sum[3] = {0, 0, 0};
        std::uint32_t count = 0;
        for (std::uint32_t y = rows.lo; y < rows.hi; ++y) {
          const std::size_t row = std::size_t{y} * stride;
          for (std::uint32_t x = cols.lo; x < cols.hi; ++x) {
            const std::size_t at = row + std::size_t{x} * 4;
            // A block that reaches past a short buffer counts only the pixels that exist.
            if (at + 3 >= pixels.size()) continue;
            sum[0] += pixels[at];
            sum[1] += pixels[at + 1];
            sum[2] += pixels[at + 2];
            ++count;
          }
        }
        std::uint8_t* px = out.data() + (std::size_t{j} * width + i) * 4;
        if (count > 0) {
          px[0] = static_cast<std::uint8_t>(sum[0] / count);
          px[1] = static_cast<std::uint8_t>(sum[1] / count);
          px[2] = static_cast<std::uint8_t>(sum[2] / count);
        }
        px[3] = 255;
      }
    }
  };
  in_strips(height, strip_count(height), output_rows);
  return out;
}

std::expected<std::string, std::string> encode_png(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                                   std::uint32_t height) {
  if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu)
    return std::unexpected(std::string("invalid image size"));
  if (pixels.size() != std::size_t{width} * height * 4)
    return std::unexpected(std::string("the buffer does not hold width × height pixels"));
  const std::size_t row_bytes = std::size_t{width} * 3 + 1;
  if (row_bytes > std::numeric_limits<uInt>::max() / 4)
    return std::unexpected(std::string("invalid image size"));

  // Rows are filtered and deflated in horizontal strips at once, each strip its own run of
  // deflate blocks ending on a byte boundary, so the strips join into one zlib stream.
  const std::uint32_t strips = strip_count(height);
  std::vector<Strip> parts(strips);
  in_strips(height, strips, [&](std::uint32_t k, std::uint32_t first, std::uint32_t last) {
    parts[k].first = first;
    parts[k].last = last;
    deflate_strip(pixels, width, parts[k], k + 1 == strips);
  });
  for (const Strip& s : parts)
    if (!s.ok) return std::unexpected(std::string("the compressor failed"));

  uLong adler = parts[0].adler;
  std::size_t deflated = 0;
  for (std::uint32_t k = 0; k < strips; ++k) {
    if (k > 0) adler = adler32_combine(adler, parts[k].adler, static_cast<z_off_t>(parts[k].raw_bytes));
    deflated += parts[k].out_size;
  }

  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  put_u32(ihdr, width);
  put_u32(ihdr, height);
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, deflate, adaptive filters, no interlace
  put_chunk(png, "IHDR", ihdr);

  // The zlib stream (its header, the strips, the Adler-32 of the filtered rows) in IDAT chunks:
  // one unless it would pass the largest chunk length.
  constexpr std::size_t max_chunk = std::size_t{1} << 30;
  const std::size_t total = deflated + 6;
  png.reserve(png.size() + total + 12 * (total / max_chunk + 2));
  const std::size_t first_idat = png.size();
  put_u32(png, 0);  // length, set below
  png.append("IDAT\x78\x01", 6);
  for (const Strip& s : parts) png.append(reinterpret_cast<const char*>(s.out.get()), s.out_size);
  put_u32(png, static_cast<std::uint32_t>(adler));
  if (total <= max_chunk) {
    for (int i = 0; i < 4; ++i) png[first_idat + i] = static_cast<char>(total >> (24 - 8 * i));
    png += crc_of(std::string_view(png).substr(first_idat + 4, 4 + total));
  } else {
    const std::string stream = png.substr(first_idat + 8);
    png.resize(first_idat);
    for (std::size_t at = 0; at < stream.size(); at += max_chunk)
      put_chunk(png, "IDAT", std::string_view(stream).substr(at, max_chunk));
  }
  put_chunk(png, "IEND", {});
  return png;
}

}  // namespace qelt::computer
