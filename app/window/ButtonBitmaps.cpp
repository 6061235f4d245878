// Draws the play button's two pictures into a folder: "play.bmp" and "pause.bmp",
// 16 x 16 pixels, 24 bits. The build runs it so that ondrix/ beside the program holds
// pictures of the project's own; the window loads them whenever the button changes.
// As with the toolkit's button glyphs, the bottom-left pixel names the colour that is
// shown transparent.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int Size = 16;

struct TRgb {
    uint8_t R, G, B;
};

constexpr TRgb Key{255, 0, 255};
constexpr TRgb Ink{32, 96, 40};
constexpr TRgb Edge{16, 48, 20};

using TPicture = std::vector<TRgb>;

void Put(TPicture& P, int X, int Y, TRgb C)
{
    if (X >= 0 && X < Size && Y >= 0 && Y < Size)
        P[Y * Size + X] = C;
}

TPicture PlayPicture()
{
    TPicture p(Size * Size, Key);
    // A triangle pointing right, rows 2..13, widening to the middle.
    for (int y = 2; y <= 13; ++y) {
        const int half = y <= 7 ? y - 2 : 13 - y;
        const int width = 2 * half + 1;
        for (int x = 4; x < 4 + width && x < 14; ++x)
            Put(p, x, y, x == 4 || x == 3 + width ? Edge : Ink);
    }
    return p;
}

TPicture PausePicture()
{
    TPicture p(Size * Size, Key);
    for (int y = 3; y <= 12; ++y)
        for (int x : {4, 5, 6, 9, 10, 11})
            Put(p, x, y, (x == 4 || x == 9 || y == 3 || y == 12) ? Edge : Ink);
    return p;
}

void PutLE(std::vector<uint8_t>& B, uint32_t V, int Bytes)
{
    for (int i = 0; i < Bytes; ++i)
        B.push_back(static_cast<uint8_t>(V >> (8 * i)));
}

bool WriteBmp(const std::string& Name, const TPicture& P)
{
    const int rowBytes = (Size * 3 + 3) & ~3;
    const uint32_t imageBytes = static_cast<uint32_t>(rowBytes * Size);
    std::vector<uint8_t> b;
    b.push_back('B');
    b.push_back('M');
    PutLE(b, 54 + imageBytes, 4);
    PutLE(b, 0, 4);
    PutLE(b, 54, 4);
    PutLE(b, 40, 4);
    PutLE(b, Size, 4);
    PutLE(b, Size, 4); // bottom-up rows
    PutLE(b, 1, 2);
    PutLE(b, 24, 2);
    PutLE(b, 0, 4);
    PutLE(b, imageBytes, 4);
    PutLE(b, 3780, 4); // 96 dpi
    PutLE(b, 3780, 4);
    PutLE(b, 0, 4);
    PutLE(b, 0, 4);
    for (int y = Size - 1; y >= 0; --y) {
        for (int x = 0; x < Size; ++x) {
            const TRgb c = P[y * Size + x];
            b.push_back(c.B);
            b.push_back(c.G);
            b.push_back(c.R);
        }
        for (int pad = Size * 3; pad < rowBytes; ++pad)
            b.push_back(0);
    }
    FILE* f = std::fopen(Name.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    return std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = std::string(argv[1]) + "/";
    if (!WriteBmp(folder + "play.bmp", PlayPicture()) || !WriteBmp(folder + "pause.bmp", PausePicture())) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
