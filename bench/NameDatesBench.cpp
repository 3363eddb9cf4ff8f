// Throughput of the name parser over the kinds of names a folder read meets:
// camera and phone names (most of them without a date), scanner names, and
// names typed by hand.

#include "QuillmereKit/NameDates.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

const std::vector<std::string>& mixedNames() {
    static const std::vector<std::string> names = {
        // Cameras and phones.
        "IMG_20030714_182205.jpg",
        "IMG_1987.JPG",
        "IMG_0042.HEIC",
        "DSC01234.JPG",
        "DSC_0001.NEF",
        "_DSC4711.ARW",
        "P1010001.JPG",
        "PXL_20230102_030405123.jpg",
        "PXL_20210704_101530.MP.jpg",
        "GOPR1234.JPG",
        "DJI_0042.DNG",
        "MVI_0001.JPG",
        "20190823_142311.jpg",
        "Screenshot 2021-03-04 at 10.15.22.png",
        "WhatsApp Image 2020-05-17 at 14.32.10.jpeg",
        "IMG-20200517-WA0003.jpg",
        "signal-2022-08-01-134455_002.jpeg",
        // Scanners.
        "Scan 1992-05 Grandma.tif",
        "Scan 1985.jpg",
        "scan0001.tif",
        "Scan_20011224_0003.tiff",
        "EPSON001.JPG",
        "img20040101_12345678.png",
        // Typed by hand.
        "Christmas 1987",
        "xmas '87 at Nana's.jpg",
        "1980s beach",
        "Summer of '92 - lake.jpg",
        "May 1992 wedding.tif",
        "March 3rd, 1986.jpg",
        "Thanksgiving 1995 (2).jpg",
        "Family 1985.jpg",
        "the '70s camper.jpg",
        "Dad graduation 12-06-1969.tif",
        "Holiday.JPG",
        "Grandma and the dog.jpg",
        "beach sunset copy.png",
        "untitled.tif",
        "kitchen renovation before.heic",
        "Tante Ilse Geburtstag.jpg",
        "birthday cake candles.JPG",
    };
    return names;
}

void BM_ParseMixedNames(benchmark::State& state) {
    const auto& names = mixedNames();
    (void)qm::NameDates::parse("warm up");  // compiles the patterns once
    for (auto _ : state) {
        for (const std::string& name : names) {
            benchmark::DoNotOptimize(qm::NameDates::parse(name));
        }
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(names.size()));
}
BENCHMARK(BM_ParseMixedNames);

// Long texts of the kinds that make regular expressions work hardest: runs of
// digits and separators, repeated month words, emoji.
void BM_ParseLongText(benchmark::State& state) {
    const std::size_t length = std::size_t(state.range(0));
    std::vector<std::string> texts;
    std::string digits(length, '1');
    std::string dates;
    while (dates.size() < length) dates += "1999-";
    std::string months;
    while (months.size() < length) months += "may  ";
    std::string emoji;
    while (emoji.size() < length) emoji += "\xF0\x9F\x98\x80";
    texts = {digits, dates, months, emoji};
    (void)qm::NameDates::parse("warm up");
    for (auto _ : state) {
        for (const std::string& text : texts) {
            benchmark::DoNotOptimize(qm::NameDates::parse(text));
        }
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(texts.size()));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(4 * length));
}
BENCHMARK(BM_ParseLongText)->Arg(255)->Arg(10000);

} // namespace
