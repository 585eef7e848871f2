// FormatAreaNumber over 1,000,000 generated German numbers (every code of the table, unknown
// prefixes, short numbers) against the phone-number library's offline geocoder on the same
// numbers: both parse the number, find the area and its place, and give the number formatted
// and the place.

#include <phonenumbers/geocoding/phonenumber_offline_geocoder.h>
#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>
#include <unicode/locid.h>

#include <QString>
#include <random>

#include "bench/support/comparison.h"
#include "telephony/app/area_codes.h"
#include "telephony/app/number_parts.h"

namespace {

// Both benchmarks read one shared list, built once from a fixed seed and held twice, as QString
// for our function and as std::string for the geocoder, so that neither pays for converting its
// input. Each pass goes through the whole list and counts the numbers that were given a place.
// main builds the list, runs the two and pairs their results by the names they are reported under.
constexpr int kNumbers = 1000000;

struct Numbers {
    std::vector<QString> ours;
    std::vector<std::string> theirs;
};

const Numbers& TestNumbers() {
    static const Numbers numbers = [] {
        Numbers n;
        std::mt19937 rng(42);
        std::uniform_int_distribution<int> digit(0, 9);
        const auto& codes = kalvex::BuiltInAreaCodes();
        auto digits = [&](int count) {
            std::string s;
            for (int i = 0; i < count; ++i) s += char('0' + digit(rng));
            return s;
        };
        for (int i = 0; i < kNumbers; ++i) {
            std::string number;
            const int kind = i % 10;
            if (kind < 8) {  // a listed code with a subscriber number of 5 to 8 digits
                // i / 10 * 8 + kind counts the listed cases without gaps, so the table is walked
                // in order and starts again at its end: i = 23 gives 2 * 8 + 3 = 19, and 23 % 4 =
                // 3 makes the subscriber number 8 digits long.
                const auto& row = codes[size_t(i / 10 * 8 + kind) % codes.size()];
                number = "0" + row.Code.toStdString() + digits(5 + i % 4);
            } else if (kind == 8) {  // a prefix the table does not hold
                number = "01" + digits(9);
            } else {  // short numbers
                // i ends in 9 here and so is odd: i % 6 is 1, 3 or 5, and the lengths are 2, 4 and
                // 6.
                number = digits(1 + i % 6);
            }
            // The QString has to be made first, as the move below gives up the contents of number.
            n.ours.push_back(QString::fromStdString(number));
            n.theirs.push_back(std::move(number));
        }
        return n;
    }();
    return numbers;
}

void BM_FormatAreaNumber(benchmark::State& state) {
    const Numbers& numbers = TestNumbers();
    size_t places = 0;
    for (auto _ : state) {
        // Set back for each pass, so that the counter shows the places of one pass and not the sum
        // of three.
        places = 0;
        QString formatted, place;
        for (const QString& n : numbers.ours) {
            kalvex::FormatAreaNumber(n, formatted, place);
            places += place.isEmpty() ? 0 : 1;
        }
        benchmark::DoNotOptimize(formatted);
    }
    state.counters["places"] = double(places);
    state.SetItemsProcessed(int64_t(state.iterations()) * kNumbers);
}
BENCHMARK(BM_FormatAreaNumber)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_OfflineGeocoder(benchmark::State& state) {
    using namespace i18n::phonenumbers;
    const Numbers& numbers = TestNumbers();
    const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
    PhoneNumberOfflineGeocoder geocoder;
    const icu::Locale german("de", "DE");
    size_t places = 0;
    for (auto _ : state) {
        places = 0;
        std::string formatted;
        for (const std::string& n : numbers.theirs) {
            PhoneNumber parsed;
            // A number that does not parse counts as one without a place, yet stays in the items
            // processed below.
            if (util.Parse(n, "DE", &parsed) != PhoneNumberUtil::NO_PARSING_ERROR) continue;
            util.Format(parsed, PhoneNumberUtil::NATIONAL, &formatted);
            places += geocoder.GetDescriptionForNumber(parsed, german).empty() ? 0 : 1;
        }
        benchmark::DoNotOptimize(formatted);
    }
    state.counters["places"] = double(places);
    state.SetItemsProcessed(int64_t(state.iterations()) * kNumbers);
}
BENCHMARK(BM_OfflineGeocoder)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    TestNumbers();
    bench::CapturingReporter reporter;
    if (const int rc = bench::runCapturing(argc, argv, reporter)) return rc;
    bench::printPairs("FormatAreaNumber / offline geocoder (1,000,000 numbers)", reporter,
                      {{"format and place", "BM_FormatAreaNumber/iterations:3",
                        "BM_OfflineGeocoder/iterations:3"}});
    return 0;
}
