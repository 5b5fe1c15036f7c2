// Build-time tool: turns the window's own 32 x 32 XPM picture into the files a desktop wants,
// a PNG for the hicolor theme and an SVG of the same pixels for the scalable size.
//   make_icon OUT.png OUT.svg
// It needs nothing but the XPM data, so the icon is always the picture the window shows.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "views/icons.h"

namespace {

struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> rgba;  // 0xRRGGBBAA, row by row
};

bool Parse_Colour(const std::string& value, uint32_t& rgba)
{
    if (value == "None" || value == "none") {
        rgba = 0;
        return true;
    }
    if (value.size() != 7 || value[0] != '#') return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(value.c_str() + 1, &end, 16);
    if (*end) return false;
    rgba = uint32_t(v << 8) | 0xFFu;
    return true;
}

// The subset of XPM our pictures use: "w h ncolours chars-per-pixel", "<chars> c <colour>"
// lines with #RRGGBB or None, then the rows.
bool Read_Xpm(const char* const* xpm, Picture& pic)
{
    int ncolours = 0, cpp = 0;
    if (std::sscanf(xpm[0], "%d %d %d %d", &pic.width, &pic.height, &ncolours, &cpp) != 4) return false;
    if (pic.width <= 0 || pic.height <= 0 || ncolours <= 0 || cpp <= 0) return false;
    std::map<std::string, uint32_t> colours;
    for (int i = 0; i < ncolours; ++i) {
        const std::string line = xpm[1 + i];
        if ((int)line.size() < cpp + 4) return false;
        const std::string key = line.substr(0, size_t(cpp));
        const size_t c = line.find(" c ", size_t(cpp));
        if (c == std::string::npos) return false;
        std::string value = line.substr(c + 3);
        value = value.substr(0, value.find(' '));
        uint32_t rgba = 0;
        if (!Parse_Colour(value, rgba)) return false;
        colours[key] = rgba;
    }
    pic.rgba.clear();
    for (int y = 0; y < pic.height; ++y) {
        const char* row = xpm[1 + ncolours + y];
        if ((int)std::strlen(row) != pic.width * cpp) return false;
        for (int x = 0; x < pic.width; ++x) {
            auto it = colours.find(std::string(row + x * cpp, size_t(cpp)));
            if (it == colours.end()) return false;
            pic.rgba.push_back(it->second);
        }
    }
    return true;
}

uint32_t Crc32(const unsigned char* p, size_t n, uint32_t crc = 0)
{
    static uint32_t table[256];
    static bool ready = false;
    if (!ready) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        ready = true;
    }
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void Put_U32(std::string& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) out += char((v >> shift) & 0xFF);
}

void Put_Chunk(std::string& out, const char* type, const std::string& data)
{
    Put_U32(out, uint32_t(data.size()));
    std::string body = type;
    body += data;
    out += body;
    Put_U32(out, Crc32(reinterpret_cast<const unsigned char*>(body.data()), body.size()));
}

// An RGBA PNG whose zlib stream uses stored blocks: a 4 KB icon needs no compressor.
std::string Png_Bytes(const Picture& pic)
{
    std::string raw;
    for (int y = 0; y < pic.height; ++y) {
        raw += char(0);  // filter: none
        for (int x = 0; x < pic.width; ++x) Put_U32(raw, pic.rgba[size_t(y * pic.width + x)]);
    }
    std::string z;
    z += char(0x78);
    z += char(0x01);
    size_t pos = 0;
    do {
        const size_t len = std::min<size_t>(65535, raw.size() - pos);
        z += char(pos + len == raw.size() ? 1 : 0);
        z += char(len & 0xFF);
        z += char(len >> 8);
        z += char(~len & 0xFF);
        z += char((~len >> 8) & 0xFF);
        z.append(raw, pos, len);
        pos += len;
    } while (pos < raw.size());
    uint32_t a = 1, b = 0;
    for (unsigned char ch : raw) {
        a = (a + ch) % 65521;
        b = (b + a) % 65521;
    }
    Put_U32(z, (b << 16) | a);

    std::string ihdr;
    Put_U32(ihdr, uint32_t(pic.width));
    Put_U32(ihdr, uint32_t(pic.height));
    ihdr += char(8);  // bits per channel
    ihdr += char(6);  // RGBA
    ihdr += std::string(3, char(0));

    std::string png("\x89PNG\r\n\x1a\n", 8);
    Put_Chunk(png, "IHDR", ihdr);
    Put_Chunk(png, "IDAT", z);
    Put_Chunk(png, "IEND", std::string());
    return png;
}

// One rectangle per run of equal pixels in a row; crisp edges keep the pixel look at any size.
std::string Svg_Text(const Picture& pic)
{
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" "
                  "shape-rendering=\"crispEdges\">\n",
                  pic.width, pic.height, pic.width, pic.height);
    std::string svg = buf;
    for (int y = 0; y < pic.height; ++y) {
        for (int x = 0; x < pic.width;) {
            const uint32_t c = pic.rgba[size_t(y * pic.width + x)];
            int end = x + 1;
            while (end < pic.width && pic.rgba[size_t(y * pic.width + end)] == c) ++end;
            if (c & 0xFF) {
                std::snprintf(buf, sizeof buf, "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"1\" fill=\"#%06X\"/>\n", x,
                              y, end - x, unsigned(c >> 8));
                svg += buf;
            }
            x = end;
        }
    }
    svg += "</svg>\n";
    return svg;
}

bool Write_File(const char* path, const std::string& bytes)
{
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_icon OUT.png OUT.svg\n");
        return 2;
    }
    Picture pic;
    if (!Read_Xpm(xpm_App_Icon, pic)) {
        std::fprintf(stderr, "make_icon: the window icon is not XPM data this tool understands\n");
        return 1;
    }
    if (!Write_File(argv[1], Png_Bytes(pic)) || !Write_File(argv[2], Svg_Text(pic))) {
        std::fprintf(stderr, "make_icon: cannot write %s or %s\n", argv[1], argv[2]);
        return 1;
    }
    return 0;
}
