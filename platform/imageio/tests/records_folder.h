#pragma once
// For test programs that save pictures: the writer keeps its records of saves in a folder
// of the run's own, removed at the run's end, not in the user's folder in the temporary
// folder.  Including this header is all it takes.

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <memory>

#include "platform/imageio/picture_writer.h"

namespace platform::imageio::testing {

class RecordsFolder : public ::testing::Environment {
public:
    void SetUp() override {
        dir_ = std::make_unique<QTemporaryDir>();
        setEarlierVersionsFolder(QFile::encodeName(dir_->filePath("saves")).toStdString());
    }
    void TearDown() override {
        setEarlierVersionsFolder({});
        dir_.reset();
    }

private:
    std::unique_ptr<QTemporaryDir> dir_;
};

inline ::testing::Environment* const kRecordsFolder =
    ::testing::AddGlobalTestEnvironment(new RecordsFolder);

}  // namespace platform::imageio::testing
