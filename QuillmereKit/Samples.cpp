/*
 * Paints made-up old photo prints from a seed and writes them as image files that carry scan
 * metadata and a matching modification date. makeEnvelope goes through the fixed catalog; for each
 * row oldPhoto draws the scene with Cairo, imageFrom packs the surface into RGB bytes, and write
 * encodes and saves them. The drawing steps of one picture share a single Generator, so the order
 * and number of their draws decide the scene: adding, removing or moving a draw changes what is
 * drawn after it. Drawing reports failure as an empty optional, writing as an Error.
 */
#include "QuillmereKit/Samples.h"

#include "QuillmereKit/Calendar.h"
#include "QuillmereKit/ExifDate.h"
#include "QuillmereKit/Platform/FileOps.h"
#include "QuillmereKit/Platform/SampleEncoders.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>

namespace qm::Samples {

std::optional<Tone> toneFromRawValue(int value)
{
    // The check comes before the cast because static_cast would accept a number that has no tone:
    // 3 converts, 4 and -1 give nullopt.
    if (value < 0 || value > 3) return std::nullopt;
    return static_cast<Tone>(value);
}

int rawValue(Tone tone) { return static_cast<int>(tone); }

// The first three numbers scale red, green and blue in Painter::tinted. Sepia alone also sets the
// flag that turns the colour gray before scaling. A value outside the listed cases gets a
// value-initialised Tint.
Tint tint(Tone tone)
{
    switch (tone) {
    case Tone::seventies: return {1.0, 0.86, 0.62, false};
    case Tone::eighties: return {1.0, 0.93, 0.82, false};
    case Tone::nineties: return {0.94, 0.97, 1.0, false};
    case Tone::sepia: return {1.0, 0.85, 0.66, true};
    }
    return {};
}

// Built once, on the first call, and then shared. The order of the rows matters: makeEnvelope
// takes a row's index for its seed and its date, and a smaller count keeps the first rows, so a
// row inserted in the middle changes the pictures and dates after it.
const std::vector<EnvelopeEntry>& envelope()
{
    static const std::vector<EnvelopeEntry> catalog = [] {
        std::vector<EnvelopeEntry> rows;
        for (int number = 1; number <= 12; ++number) {
            char name[32];
            // The number is padded to four digits, so 7 gives "Scan 0007.jpg", well within the 32
            // bytes.
            std::snprintf(name, sizeof name, "Scan %04d.jpg", number);
            rows.push_back({name, PhotoKind::jpeg, Tone::eighties});
        }
        rows.push_back({"1987-06 Lake cabin 01.jpg", PhotoKind::jpeg, Tone::eighties});
        rows.push_back({"1987-06 Lake cabin 02.jpg", PhotoKind::jpeg, Tone::eighties});
        rows.push_back({"IMG_19870614_0003.jpg", PhotoKind::jpeg, Tone::eighties});
        rows.push_back({"Summer 1992 beach.heic", PhotoKind::heic, Tone::nineties});
        rows.push_back({"Farm 1970s.tif", PhotoKind::tiff, Tone::seventies});
        rows.push_back({"Christmas 1985.jpg", PhotoKind::jpeg, Tone::eighties});
        rows.push_back({"Grandparents' house.png", PhotoKind::png, Tone::sepia});
        return rows;
    }();
    return catalog;
}

// The seed is cast to unsigned first, so that a negative or very large one wraps around instead of
// overflowing a signed integer. Seed 3 starts the state at 3 * 7919 + 17 = 23774.
Generator::Generator(std::int64_t seed)
    : state_(static_cast<std::uint64_t>(seed) * 7919u + 17u)
{
}

// A linear congruential step modulo 2^64, where the unsigned wraparound is intended. The top 53
// bits are kept, as many as a double holds exactly, and scaled by 2^-53, so the result is at least
// 0 and below 1.
double Generator::next()
{
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state_ >> 11) * 0x1p-53;
}

// Takes exactly one draw, even when low equals high. The result starts at low and stays below high
// except where rounding lands on it.
double Generator::in(double low, double high) { return low + (high - low) * next(); }

// ---------------------------------------------------------------------------
// Drawing

namespace {

struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextDeleter {
    void operator()(cairo_t* context) const { cairo_destroy(context); }
};
struct PatternDeleter {
    void operator()(cairo_pattern_t* pattern) const { cairo_pattern_destroy(pattern); }
};
using PatternPtr = std::unique_ptr<cairo_pattern_t, PatternDeleter>;

struct Rgb {
    double red, green, blue;
};

// The drawing of one print. Coordinates have their origin at the bottom left
// with y upwards, in pixels; the context is flipped to match.
class Painter {
public:
    Painter(cairo_t* context, Tone tone) : cr_(context), tint_(tint(tone)) {}

    // A base colour as the print shows it: gray first for sepia, then scaled
    // by the tone and lifted so that no channel falls below 0.12.
    Rgb tinted(Rgb base) const
    {
        // The weights add up to 1, so white stays white and pure red becomes a gray of 0.3. For
        // sepia that red then prints as 0.384 in the red channel: 0.12 + 0.88 * 1.0 * 0.3.
        if (tint_.grayFirst) {
            const double gray = 0.3 * base.red + 0.59 * base.green + 0.11 * base.blue;
            base = {gray, gray, gray};
        }
        return {0.12 + 0.88 * tint_.red * base.red, 0.12 + 0.88 * tint_.green * base.green,
                0.12 + 0.88 * tint_.blue * base.blue};
    }

    void setColor(Rgb base) const
    {
        const Rgb color = tinted(base);
        cairo_set_source_rgb(cr_, color.red, color.green, color.blue);
    }

    // Takes the untinted colour, as setColor applies the tone; passing a colour that went through
    // tinted would tone it twice.
    void fillRect(Rgb base, double x, double y, double width, double height) const
    {
        setColor(base);
        cairo_new_path(cr_);
        cairo_rectangle(cr_, x, y, width, height);
        cairo_fill(cr_);
    }

    // The ellipse inside the rectangle.
    void fillEllipse(Rgb base, double x, double y, double width, double height) const
    {
        setColor(base);
        cairo_new_path(cr_);
        // The unit circle is scaled into the ellipse while the path is built. Cairo stores path
        // points already transformed, so the matrix can be restored before the fill without
        // changing the shape.
        cairo_save(cr_);
        cairo_translate(cr_, x + width / 2, y + height / 2);
        cairo_scale(cr_, width / 2, height / 2);
        cairo_arc(cr_, 0, 0, 1, 0, 2 * std::numbers::pi);
        cairo_restore(cr_);
        cairo_fill(cr_);
    }

    // A quadratic curve from the current point, as the cubic that draws it.
    void quadTo(double fromX, double fromY, double controlX, double controlY, double toX, double toY) const
    {
        // Each control point of the cubic lies two thirds of the way from an end point to the
        // quadratic's control. With x from 0 to 60 and the control at 30, they are at 20 and 40.
        // The caller must pass the real current point as the start, since it is not read from the
        // context.
        cairo_curve_to(cr_, fromX + 2.0 / 3.0 * (controlX - fromX), fromY + 2.0 / 3.0 * (controlY - fromY),
                       toX + 2.0 / 3.0 * (controlX - toX), toY + 2.0 / 3.0 * (controlY - toY), toX, toY);
    }

    cairo_t* context() const { return cr_; }

private:
    cairo_t* cr_;
    Tint tint_;
};

struct Area {
    double minX, minY, width, height;
    double maxX() const { return minX + width; }
    double maxY() const { return minY + height; }
    double midX() const { return minX + width / 2; }
    double midY() const { return minY + height / 2; }
};

// Takes five draws. Both colours go through tinted here because gradient stops bypass setColor.
void drawSky(const Painter& paint, Generator& random, const Area& a)
{
    const double skyRed = random.in(0.35, 0.55);
    const double skyGreen = random.in(0.55, 0.7);
    const double skyBlue = random.in(0.8, 0.95);
    const Rgb sky = paint.tinted({skyRed, skyGreen, skyBlue});
    const double horizonGreen = random.in(0.82, 0.9);
    const double horizonBlue = random.in(0.7, 0.85);
    const Rgb horizon = paint.tinted({0.93, horizonGreen, horizonBlue});

    // The blend runs from 40 % of the area's height up to its top. Below that, the pad extension
    // continues the plain horizon colour, so the paint covers the whole clipped area.
    PatternPtr gradient(cairo_pattern_create_linear(0, a.minY + 0.4 * a.height, 0, a.maxY()));
    cairo_pattern_add_color_stop_rgb(gradient.get(), 0, horizon.red, horizon.green, horizon.blue);
    cairo_pattern_add_color_stop_rgb(gradient.get(), 1, sky.red, sky.green, sky.blue);
    cairo_pattern_set_extend(gradient.get(), CAIRO_EXTEND_PAD);
    // The context takes its own reference to the pattern, so the smart pointer may release it when
    // the function returns.
    cairo_set_source(paint.context(), gradient.get());
    cairo_paint(paint.context());
}

void drawSun(const Painter& paint, Generator& random, const Area& a)
{
    // Sized by the height alone, so the sun stays round at any aspect ratio. In a tall, narrow
    // picture it can pass the right edge, where the clip cuts it.
    const double side = 0.14 * a.height;
    const double x = a.minX + a.width * random.in(0.15, 0.85);
    const double y = a.minY + 0.68 * a.height;
    paint.fillEllipse({1.0, 0.92, 0.6}, x, y, side, side);
}

void drawHills(const Painter& paint, Generator& random, const Area& a)
{
    cairo_t* cr = paint.context();
    // Painted from back to front, each hill lower and over the one before: the levels are 0.5,
    // 0.38 and 0.26 of the height, with 3, 4 and 5 curves. That takes 24 draws, two for each
    // curve.
    for (int i = 0; i < 3; ++i) {
        paint.setColor({0.3 + 0.05 * i, 0.45 + 0.1 * i, 0.3 - 0.05 * i});
        const double level = a.minY + (0.5 - 0.12 * i) * a.height;
        const int segments = i + 3;
        cairo_new_path(cr);
        cairo_move_to(cr, a.minX, a.minY);
        cairo_line_to(cr, a.minX, level);
        double fromX = a.minX;
        double fromY = level;
        for (int j = 0; j < segments; ++j) {
            const double x0 = a.minX + a.width * j / segments;
            const double x1 = a.minX + a.width * (j + 1) / segments;
            // These offsets are pixels, not shares of the height, so the same seed gives
            // relatively flatter hills in a larger picture. The end point is drawn before the
            // control point.
            const double end = random.in(-10, 10);
            const double control = random.in(20, 70);
            paint.quadTo(fromX, fromY, (x0 + x1) / 2, level + control, x1, level + end);
            // The next curve starts where this one ended, which keeps the ridge unbroken and gives
            // quadTo its true start.
            fromX = x1;
            fromY = level + end;
        }
        cairo_line_to(cr, a.maxX(), a.minY);
        cairo_close_path(cr);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
        cairo_fill(cr);
    }
}

// Takes no draws, so leaving the lake out for odd seeds does not shift the house and trees. The
// ellipse reaches past the left and bottom edges, and the clip leaves only the part inside the
// picture.
void drawLake(const Painter& paint, const Area& a)
{
    paint.fillEllipse({0.3, 0.5, 0.68}, a.minX - 0.1 * a.width, a.minY - 0.2 * a.height, 0.8 * a.width,
                      0.4 * a.height);
}

void drawHouse(const Painter& paint, Generator& random, const Area& a)
{
    cairo_t* cr = paint.context();
    // The left wall lands between 0.45 and 0.75 of the width. With the wall 0.16 wide and the roof
    // overhanging by a tenth of that, the house ends before 0.93 and stays inside the picture.
    const double hx = a.minX + a.width * (0.45 + 0.3 * random.next());
    const double hy = a.minY + 0.18 * a.height;
    const double hw = 0.16 * a.width;
    const double hh = 0.16 * a.height;
    paint.fillRect({0.85, random.in(0.4, 0.8), 0.45}, hx, hy, hw, hh);

    paint.setColor({0.45, 0.2, 0.15});
    cairo_new_path(cr);
    cairo_move_to(cr, hx - 0.1 * hw, hy + hh);
    cairo_line_to(cr, hx + 0.5 * hw, hy + 1.6 * hh);
    cairo_line_to(cr, hx + 1.1 * hw, hy + hh);
    cairo_close_path(cr);
    cairo_fill(cr);

    paint.fillRect({0.3, 0.2, 0.15}, hx + 0.4 * hw, hy, 0.2 * hw, 0.5 * hh);
}

void drawTrees(const Painter& paint, Generator& random, const Area& a)
{
    // The cast drops the fraction, so a draw of 3.7 gives 3 trees. Each tree then takes four
    // draws: place, foot, size and the green of its crown.
    const int count = static_cast<int>(random.in(2, 5));
    for (int tree = 0; tree < count; ++tree) {
        const double tx = a.minX + a.width * random.in(0.05, 0.4);
        const double ty = a.minY + a.height * (0.12 + 0.18 * random.next());
        const double s = a.height * (0.12 + 0.1 * random.next());
        paint.fillRect({0.35, 0.25, 0.15}, tx + 0.4 * s, ty, 0.2 * s, 0.6 * s);
        paint.fillEllipse({0.2, random.in(0.4, 0.55), 0.22}, tx, ty + 0.4 * s, s, s);
    }
}

// Darkens the corners: black, clear up to 0.55 of the radius and 0.28 opaque
// at its edge; nothing beyond the radius.
void drawVignette(const Painter& paint, const Area& a)
{
    // For a 400 by 300 area the radius is 300 and a corner is 250 from the centre, so the
    // darkening starts at 165 and the corners get part of it.
    const double radius = 0.75 * std::max(a.width, a.height);
    PatternPtr gradient(cairo_pattern_create_radial(a.midX(), a.midY(), 0, a.midX(), a.midY(), radius));
    cairo_pattern_add_color_stop_rgba(gradient.get(), 0.55, 0, 0, 0, 0);
    cairo_pattern_add_color_stop_rgba(gradient.get(), 1.0, 0, 0, 0, 0.28);
    cairo_pattern_set_extend(gradient.get(), CAIRO_EXTEND_NONE);
    cairo_set_source(paint.context(), gradient.get());
    cairo_paint(paint.context());
}

// Cairo keeps pixels as native-endian 32-bit words, x then red, green, blue.
std::optional<Image> imageFrom(cairo_surface_t* surface, int width, int height)
{
    // Cairo may still hold pending drawing, so the surface is flushed before its pixels are read
    // directly.
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    if (!data || stride < width * 4) return std::nullopt;
    Image image;
    image.width = width;
    image.height = height;
    try {
        image.rgb.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    std::uint8_t* out = image.rgb.data();
    for (int y = 0; y < height; ++y) {
        // Rows are found by the stride in bytes, as Cairo may pad them, while the output has no
        // padding. Reading whole words makes the shifts right on either byte order: 0x00F7F5EB
        // gives F7, F5, EB.
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t word = row[x];
            *out++ = static_cast<std::uint8_t>(word >> 16);
            *out++ = static_cast<std::uint8_t>(word >> 8);
            *out++ = static_cast<std::uint8_t>(word);
        }
    }
    return image;
}

} // namespace

std::optional<Image> oldPhoto(std::int64_t seed, Tone tone, int width, int height)
{
    // Cairo's image surfaces end at 32767 pixels a side.
    if (width <= 0 || height <= 0 || width > 32767 || height > 32767) return std::nullopt;
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
    // Cairo reports a failed creation through an object in an error state, not a null pointer, so
    // the status is what has to be checked.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    std::unique_ptr<cairo_t, ContextDeleter> context(cairo_create(surface.get()));
    cairo_t* cr = context.get();
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) return std::nullopt;

    // Origin at the bottom left, y upwards.
    cairo_translate(cr, 0, height);
    // The flip must follow the translation: y = 0 then lands on the bottom edge and y = height on
    // the top one. In the other order the drawing would fall outside the surface.
    cairo_scale(cr, 1, -1);

    Generator random(seed);
    const Painter paint(cr, tone);

    // Paper.
    paint.setColor({0.97, 0.96, 0.92});
    // Painted before the clip is set, so that the paper also covers the border.
    cairo_paint(cr);

    // The picture area: a border of m on the left, right and top, 1.6m below.
    const double m = 0.06 * std::min(width, height);
    // At 600 by 400, m is 24 and the area starts at (24, 38.4) and measures 552 by 337.6, which
    // leaves 24 above it.
    const Area a{m, 1.6 * m, width - 2 * m, height - 2.6 * m};
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, a.minX, a.minY, a.width, a.height);
    cairo_clip(cr);

    drawSky(paint, random, a);
    drawSun(paint, random, a);
    drawHills(paint, random, a);
    if (seed % 2 == 0) drawLake(paint, a);
    drawHouse(paint, random, a);
    drawTrees(paint, random, a);
    drawVignette(paint, a);

    cairo_restore(cr);
    // Errors in a Cairo context are sticky, so this one check covers the drawing calls before it.
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    return imageFrom(surface.get(), width, height);
}

// ---------------------------------------------------------------------------
// Writing

std::string describe(const Error& error)
{
    if (const auto* writeError = std::get_if<WriteError>(&error)) return writeError->errorDescription();
    return std::get<std::error_code>(error).message();
}

// The same date text, in the given zone, goes into both dictionaries. The extra values are applied
// last and win: an extra TIFF "Make" replaces the sample one and leaves "DateTime" and "Software"
// in place.
Properties sampleProperties(Instant scanned, const ZoneId& zone, const Properties& extra)
{
    const std::string dateText = makeDateFormatter(ExifDate::metadataPattern, zone).format(scanned);
    Properties properties;
    properties[PropertyDictionary::exif]["DateTimeDigitized"] = dateText;
    PropertyMap& tiff = properties[PropertyDictionary::tiff];
    tiff["DateTime"] = dateText;
    tiff["Make"] = std::string("Sample Scanner");
    tiff["Software"] = std::string("Sample Scan 2.0");
    // Every extra value is a dictionary, so a dictionary that both hold is
    // merged key by key.
    for (const auto& [dictionary, values] : extra)
        for (const auto& [key, value] : values) properties[dictionary][key] = value;
    return properties;
}

namespace {

SampleEncoders::Container containerFor(PhotoKind kind)
{
    switch (kind) {
    case PhotoKind::jpeg: return SampleEncoders::Container::jpeg;
    case PhotoKind::heic: return SampleEncoders::Container::heic;
    case PhotoKind::tiff: return SampleEncoders::Container::tiff;
    // A RAW kind is encoded as PNG data; the file name is left as the caller gave it.
    case PhotoKind::png:
    case PhotoKind::raw: return SampleEncoders::Container::png;
    }
    return SampleEncoders::Container::png;
}

constexpr int kQuality = 86;

} // namespace

// The folder of `url` must exist, as none is created here. If only setting the date fails, the
// error is returned but the written file stays.
std::expected<std::filesystem::path, Error> write(const Image& image, const std::filesystem::path& url,
                                                  PhotoKind kind, Instant scanned, const ZoneId& zone,
                                                  const Properties& extra)
{
    const Properties properties = sampleProperties(scanned, zone, extra);
    const SampleEncoders::Pixels pixels{image.width, image.height, image.rgb};
    auto encoded = SampleEncoders::encode(pixels, containerFor(kind), kQuality, properties);
    if (!encoded) {
        if (encoded.error() == SampleEncoders::Failure::noEncoder) return std::unexpected(WriteError::cantCreate());
        return std::unexpected(WriteError::cantWrite());
    }
    // A view into the encoded buffer, which must outlive the write below.
    const std::string_view bytes(reinterpret_cast<const char*>(encoded->data()), encoded->size());
    if (!FileOps::writeAtomically(url, bytes)) return std::unexpected(WriteError::cantWrite());
    // Comes after the write, because writing the file would set a new modification date.
    if (auto dated = FileOps::setModificationDate(url, scanned); !dated) return std::unexpected(dated.error());
    return url;
}

// Stops at the first error and leaves the folder and the files already written in place.
std::expected<std::filesystem::path, Error> makeEnvelope(const std::filesystem::path& folder, Instant scanned,
                                                         Size size, std::optional<int> count, const ZoneId& zone)
{
    if (auto created = FileOps::createDirectories(folder); !created) return std::unexpected(created.error());
    const auto& rows = envelope();
    // A count is held to the catalog's size: -1 gives 0 and creates just the folder, 50 gives all
    // 19 rows, and no count also means all.
    const std::size_t n = count ? static_cast<std::size_t>(std::clamp(*count, 0, static_cast<int>(rows.size())))
                                : rows.size();
    for (std::size_t i = 0; i < n; ++i) {
        const EnvelopeEntry& row = rows[i];
        // Seeds start at 3, so the first row has no lake and the second, with seed 4, has one. An
        // unusable size shows up here as an empty image.
        const auto image = oldPhoto(static_cast<std::int64_t>(i) + 3, row.tone, size.width, size.height);
        if (!image) return std::unexpected(WriteError::cantWrite("the picture couldn\u2019t be drawn"));
        // Each row is dated 41 later than the one before, so row index 3 is at scanned + 123 and
        // the dates follow the catalog's order.
        const Instant date = scanned + 41.0 * static_cast<double>(i);
        if (auto written = write(*image, folder / row.name, row.kind, date, zone); !written)
            return std::unexpected(written.error());
    }
    return folder;
}

} // namespace qm::Samples
