// Every file of the shared table read, and written again, as zelto_cbf in
// Python reads and writes it: the same values, the same message.
#include "shared_cases.h"
#include "test_files.h"

#include <zelto/cbf.h>

#include <gtest/gtest.h>

#include <string>

namespace zelto::cbf::testing {
namespace {

// One test per "read" row: fields[0] says how to read the file (memory, path or both) and
// fields[1] holds the whole expected outcome.
class SharedRead : public ::testing::TestWithParam<case_row> {};

TEST_P(SharedRead, GivesWhatPythonGives) {
    const case_row& row = GetParam();
    const std::string path = cases_folder() + "/" + row.file;
    const std::string& how = row.fields[0];
    const std::string& expected = row.fields[1];
    // At 64 KiB this is kept off the stack. It must hold a message in full, because the outcome is
    // compared as a whole and a shortened message would not match.
    static thread_local char message[1 << 16];
    if (how == "both" || how == "memory") {
        const std::string data = file_bytes(path);
        image_ptr image(zelto_cbf_read_memory(data.data(), data.size(), 1, message, sizeof message),
                        zelto_cbf_free);
        EXPECT_EQ(outcome(image.get(), message), expected) << "from memory";
    }
    if (how == "both" || how == "path") {
        image_ptr image(zelto_cbf_read_file(path.c_str(), 1, message, sizeof message),
                        zelto_cbf_free);
        std::string said = message;
        if (image == nullptr) {
            // Every message of a read by path starts with the path.
            ASSERT_EQ(said.rfind(path + ": ", 0), 0u) << said;
            // Drops the path and the two characters ": ", leaving the text that a read from memory
            // gives, so one expected outcome serves both ways of reading.
            said = said.substr(path.size() + 2);
        }
        EXPECT_EQ(outcome(image.get(), said), expected) << "from its path";
    }
}

// The table is read while the tests are being registered, before any of them runs; case_rows
// throws if it can't open the file.
INSTANTIATE_TEST_SUITE_P(Table, SharedRead, ::testing::ValuesIn(case_rows("read")),
                         [](const ::testing::TestParamInfo<case_row>& row) {
                             // Names within a suite must be unique, so the way of reading is
                             // added: the same file may have one row for memory and another for
                             // path.
                             return test_name(row.param.file + "_" + row.param.fields[0]);
                         });

class SharedValue : public ::testing::TestWithParam<case_row> {};

TEST_P(SharedValue, IsTheTextPythonReads) {
    const case_row& row = GetParam();
    char message[512];
    image_ptr image(zelto_cbf_read_file((cases_folder() + "/" + row.file).c_str(), 1, message,
                                        sizeof message),
                    zelto_cbf_free);
    ASSERT_NE(image, nullptr) << message;
    std::size_t length = 0;
    const char* value = zelto_cbf_header_value(image.get(), row.fields[0].c_str(), &length);
    // "None" in the table means that the header has no such key, which the API reports as a null
    // pointer. A key with an empty value is a different case and must give a non-null pointer.
    if (row.fields[1] == "None") {
        EXPECT_EQ(value, nullptr) << std::string(value ? value : "", length);
    } else {
        ASSERT_NE(value, nullptr);
        // The string is built from the pointer and length, so a zero byte inside a value would be
        // compared too and not end it early.
        EXPECT_EQ(std::string(value, length), unescaped(row.fields[1]));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SharedValue, ::testing::ValuesIn(case_rows("value")),
                         [](const ::testing::TestParamInfo<case_row>& row) {
                             return test_name(row.param.file + "_" + row.param.fields[0]);
                         });

class SharedWrite : public ::testing::TestWithParam<case_row> {};

// The expected file supplies its own input: it is read, and its values and header are written
// again with the row's name, padding and convention. The result must equal the file byte for byte.
TEST_P(SharedWrite, WritesPythonsBytes) {
    const case_row& row = GetParam();
    const std::string expected = file_bytes(cases_folder() + "/" + row.file);
    char message[512];
    image_ptr image(zelto_cbf_read_memory(expected.data(), expected.size(), 1, message,
                                          sizeof message),
                    zelto_cbf_free);
    ASSERT_NE(image, nullptr) << message;
    zelto_cbf_write_options options;
    zelto_cbf_write_options_init(&options);
    // The options hold bare pointers into the row's strings, so the row must outlive the write. It
    // does, being the test's parameter.
    options.name = row.fields[0].c_str();
    options.padding = std::stoul(row.fields[1]);
    // A null convention leaves the choice to the library, which the table writes as "auto".
    options.convention = row.fields[2] == "auto" ? nullptr : row.fields[2].c_str();
    std::size_t header_length = 0;
    const char* header = zelto_cbf_header_contents(image.get(), &header_length);
    void* data = nullptr;
    std::size_t size = 0;
    ASSERT_EQ(zelto_cbf_write_memory(&options, zelto_cbf_element_type(image.get()),
                                     zelto_cbf_values(image.get()), zelto_cbf_columns(image.get()),
                                     zelto_cbf_rows(image.get()), header, header_length, &data,
                                     &size, message, sizeof message),
              ZELTO_CBF_OK)
        << message;
    // Copied before the buffer is released, since the comparison comes after. The library
    // allocated the buffer, so it goes back through the library's own call.
    const std::string written(static_cast<const char*>(data), size);
    zelto_cbf_free_memory(data);
    EXPECT_EQ(written, expected);
}

INSTANTIATE_TEST_SUITE_P(Table, SharedWrite, ::testing::ValuesIn(case_rows("write")),
                         [](const ::testing::TestParamInfo<case_row>& row) {
                             // Only the file names the test here, so a file can have just one
                             // "write" row; a second would give a duplicate test name.
                             return test_name(row.param.file);
                         });

}  // namespace
}  // namespace zelto::cbf::testing
