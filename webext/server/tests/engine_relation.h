#pragma once
// A relation in a folder of its own for tests of the web extension's engine-bound parts:
// NAME (text 30), NOTIZ (memo), BILD (blob), created and opened through libvortelle.so.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "vortelle.h"

namespace kep {

class EngineRelationTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/webrelation-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        const std::string rel = (dir / "KUNDEN.REL").string();
        const auto fields = [](uint16_t n, FieldSpec* def, void*) {
            static const struct {
                const char* name;
                uint16_t type, length;
            } kFields[] = {{"NAME", 1, 30}, {"NOTIZ", 7, 0}, {"BILD", 11, 0}};
            std::strcpy(def->Name, kFields[n - 1].name);
            def->Type = kFields[n - 1].type;
            def->Size.Length = kFields[n - 1].length;
        };
        ASSERT_EQ(RynRltnCreate(rel.c_str(), "", 0, 3, fields, nullptr, 0), 0);
        const int16_t r = RynRltnOpen(rel.c_str(), "", 0, 0xFFFF);
        ASSERT_GT(r, 0);
        relation = static_cast<uint8_t>(r);
    }
    void TearDown() override {
        RynRltnCloseAll();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    std::filesystem::path dir;
    uint8_t relation = 0;
};

}  // namespace kep
