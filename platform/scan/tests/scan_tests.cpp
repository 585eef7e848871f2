#include <gtest/gtest.h>
#include <pthread.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <set>
#include <thread>

#include "platform/imageio/image_io.h"
#include "platform/imageio/tests/records_folder.h"
#include "platform/scan/scan.h"
#include "platform/scan/tests/test_backend_config.h"

namespace platform::scan {
namespace {

// SANE with only its test backend, configured from a private folder.
class ScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // SANE reads its configuration folder once per process: one folder serves all tests.
        static QTemporaryDir config;
        ASSERT_TRUE(config.isValid());
        configDir = config.path();
        write(configDir + "/dll.conf", "test\n");
        write(configDir + "/test.conf", platform::scan::testing::testBackendConf());
        qputenv("SANE_CONFIG_DIR", configDir.toLocal8Bit());
        platform::scan::testing::keepTestBackendLoaded();
        SelectSource(QString());
    }
    void write(const QString& name, const QByteArray& text) {
        QFile f(QDir(dir.path()).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    QImage scanned() {
        auto r = platform::imageio::loadImageFile(out());
        return r.ok() ? r.image.convertToFormat(QImage::Format_RGB32) : QImage();
    }
    QString out() const { return dir.filePath("Scan.tmp"); }
    // The test backend keeps its option values for the life of the process, so every scan
    // states the ones that matter.
    AcquireResult acquire(const Options& changes = {}) {
        Options o{{"mode", "Gray"},
                  {"depth", "8"},
                  {"hand-scanner", "0"},
                  {"test-picture", "Solid black"},
                  {"read-return-value", "Default"}};
        for (const auto& [k, v] : changes) o[k] = v;
        return AcquireToFile(out(), o);
    }
    QTemporaryDir dir;
    QString configDir;
};

TEST_F(ScanTest, SourcesAndAGrayScan) {
    EXPECT_TRUE(IsAvailable());
    QString error;
    const std::vector<Source> sources = Sources(&error);
    ASSERT_EQ(sources.size(), 2u) << error.toStdString();
    EXPECT_EQ(sources[0].name, "test:0");
    EXPECT_FALSE(sources[0].vendor.isEmpty());

    // 80 x 100 mm at 50 dots per inch, solid black.
    const AcquireResult r = acquire();
    ASSERT_EQ(r.outcome, AcquireResult::Outcome::Acquired) << r.error.toStdString();
    const QImage img = scanned();
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.size(), QSize(r.width, r.height));
    EXPECT_NEAR(img.width(), 80 / 25.4 * 50, 1.5);
    EXPECT_NEAR(img.height(), 100 / 25.4 * 50, 1.5);
    EXPECT_EQ(img.pixel(10, 10), qRgb(0, 0, 0));
    EXPECT_EQ(img.pixel(img.width() - 1, img.height() - 1), qRgb(0, 0, 0));
}

TEST_F(ScanTest, ColourInOneFrameOrThreeGivesThePicture) {
    const Options colour{{"mode", "Color"}, {"test-picture", "Color pattern"}, {"three-pass", "0"}};
    SelectSource("test:1");
    ASSERT_EQ(acquire(colour).outcome, AcquireResult::Outcome::Acquired);
    const QImage single = scanned();
    Options threePass = colour;
    threePass["three-pass"] = "1";
    ASSERT_EQ(acquire(threePass).outcome, AcquireResult::Outcome::Acquired);
    EXPECT_EQ(scanned(), single);
    // The pattern holds more than one colour.
    std::set<QRgb> colours;
    for (int x = 0; x < single.width(); x += 3)
        colours.insert(single.pixel(x, single.height() / 2));
    EXPECT_GT(colours.size(), 3u);
    // A hand scanner does not know its height in advance; 16 bits and line art are read too.
    for (const Options& o :
         {Options{{"hand-scanner", "1"}}, Options{{"depth", "16"}}, Options{{"depth", "1"}}}) {
        const AcquireResult r = acquire(o);
        EXPECT_EQ(r.outcome, AcquireResult::Outcome::Acquired)
            << o.begin()->first.toStdString() << ": " << r.error.toStdString();
        EXPECT_FALSE(scanned().isNull());
    }
}

TEST_F(ScanTest, ErrorsAndCancelLeaveNoFile) {
    struct Case {
        Options options;
        QString source;
        AcquireResult::Outcome outcome;
        const char* error;
    } cases[] = {
        {{{"read-return-value", "SANE_STATUS_IO_ERROR"}},
         "",
         AcquireResult::Outcome::Failed,
         "Error during device I/O"},
        {{{"read-return-value", "SANE_STATUS_CANCELLED"}},
         "",
         AcquireResult::Outcome::Cancelled,
         ""},
        {{{"no-such-option", "1"}},
         "",
         AcquireResult::Outcome::Failed,
         "The scanner has no option no-such-option."},
        {{{"resolution", "many"}},
         "",
         AcquireResult::Outcome::Failed,
         "The scanner option resolution does not take many."},
        {{}, "gone:0", AcquireResult::Outcome::Failed, "Invalid argument"},
    };
    for (const auto& c : cases) {
        write("Scan.tmp", "an older scan");
        SelectSource(c.source);
        const AcquireResult r = c.options.count("no-such-option") || c.options.count("resolution")
                                    ? AcquireToFile(out(), c.options)
                                    : acquire(c.options);
        EXPECT_EQ(r.outcome, c.outcome) << c.error;
        EXPECT_EQ(r.error, QString::fromLatin1(c.error));
        EXPECT_FALSE(QFile::exists(out())) << c.error;
    }
    // No backend at all: no source to scan from.
    write(configDir + "/dll.conf", "");
    SelectSource(QString());
    const AcquireResult none = AcquireToFile(out());
    EXPECT_EQ(none.outcome, AcquireResult::Outcome::Failed);
    EXPECT_EQ(none.error, "No scanner was found.");
    EXPECT_TRUE(Sources().empty());
}

// A scanner whose lines are shorter than its pixels need (a backend's mistake) is refused,
// never read beyond what it sent; one whose lines hold more than the pixels is read.
TEST_F(ScanTest, LinesShorterThanTheirPixelsAreRefused) {
    write(configDir + "/dll.conf", "fake\n");
    const QByteArray libraries = qgetenv("LD_LIBRARY_PATH");
    qputenv("LD_LIBRARY_PATH", QByteArray(FAKE_BACKEND_DIR) + ":" + libraries);
    SelectSource(QString());
    // format (0 gray, 1 RGB), depth, pixels a line, bytes a line, lines
    const struct {
        const char* parameters;
        bool read;
    } cases[] = {
        {"1 8 100 10 10", false},  {"1 8 100 299 4", false}, {"0 16 100 100 4", false},
        {"0 16 100 199 4", false}, {"0 1 100 12 4", false},  {"0 8 100 99 4", false},
        {"1 8 100 300 4", true},   {"0 16 100 200 4", true}, {"0 1 100 13 4", true},
        {"0 8 100 120 4", true},
    };
    for (const auto& c : cases) {
        qputenv("FAKE_SCANNER_PARAMETERS", c.parameters);
        const AcquireResult r = AcquireToFile(out());
        if (c.read) {
            EXPECT_EQ(r.outcome, AcquireResult::Outcome::Acquired) << c.parameters;
            EXPECT_EQ(scanned().size(), QSize(100, 4)) << c.parameters;
        } else {
            EXPECT_EQ(r.outcome, AcquireResult::Outcome::Failed) << c.parameters;
            EXPECT_EQ(r.error, "The scanner delivers a picture this program cannot read.");
            EXPECT_FALSE(QFile::exists(out())) << c.parameters;
        }
    }
    qunsetenv("FAKE_SCANNER_PARAMETERS");
    if (libraries.isNull())
        qunsetenv("LD_LIBRARY_PATH");
    else
        qputenv("LD_LIBRARY_PATH", libraries);
}

}  // namespace
}  // namespace platform::scan

// A backend's reader thread asks for asynchronous cancellation and stays deferred, so a
// cancel never lands inside the allocator.
TEST(ScanThreads, ReaderThreadsStayDeferredCancellable) {
    int held = -1;
    std::thread reader([&] {
        int before;
        pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, &before);
        pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &held);
    });
    reader.join();
    EXPECT_EQ(held, PTHREAD_CANCEL_DEFERRED);
}
