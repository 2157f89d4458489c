// ESC/POS bytes: a raster image checked and sent in bands, the cut, and the drawer pulse.
#include "core/src/escpos.h"

#include <algorithm>

#include <fmt/format.h>

namespace pos {

namespace {
void put_u16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}
}  // namespace

Status check_raster(uint32_t width, uint32_t height, size_t image_size) {
    if (width == 0 || width > RASTER_MAX_WIDTH || width % 8 != 0 || height > RASTER_MAX_HEIGHT)
        return fail(CoreError::hardware(fmt::format("image raster invalide {}\u00d7{}", width, height)));
    if (image_size != static_cast<size_t>(height) * (width / 8))
        return fail(CoreError::hardware("taille du tampon raster incohérente"));
    return {};
}

std::vector<uint8_t> build_raster_bytes(uint32_t width, uint32_t height, std::span<const uint8_t> image,
                                        std::optional<bool> pulse_pin5) {
    const uint32_t row_bytes = width / 8;
    const uint32_t bands = (height + RASTER_BAND_ROWS - 1) / RASTER_BAND_ROWS;
    std::vector<uint8_t> out;
    out.reserve(2 + image.size() + bands * 8 + 4 + 5);
    out.insert(out.end(), {0x1B, 0x40});
    for (uint32_t top = 0; top < height; top += RASTER_BAND_ROWS) {
        const uint32_t rows = std::min(RASTER_BAND_ROWS, height - top);
        out.insert(out.end(), {0x1D, 0x76, 0x30, 0x00});
        put_u16(out, row_bytes);
        put_u16(out, rows);
        const auto band = image.subspan(static_cast<size_t>(top) * row_bytes, static_cast<size_t>(rows) * row_bytes);
        out.insert(out.end(), band.begin(), band.end());
    }
    out.insert(out.end(), {0x1D, 0x56, 0x42, 0x04});
    if (pulse_pin5) {
        const auto kick = build_drawer_kick(*pulse_pin5);
        out.insert(out.end(), kick.begin(), kick.end());
    }
    return out;
}

std::array<uint8_t, 5> build_drawer_kick(bool pin5) { return {0x1B, 0x70, static_cast<uint8_t>(pin5 ? 1 : 0), 25, 250}; }

}  // namespace pos
