/*
 * Checks how log level names are read and applied, how the log file comes and goes, and that a
 * record is formatted only if some sink takes it. The logger and its levels are shared by the
 * whole process, so tests that change the levels set both back to info at the end. The file test
 * relies on that when it expects info records but no debug records in the file.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/QuillomatCoreLogging.h"
#include "foundation/Logger.h"
#include "quillomat/quillomat.h"
#include "support/LogCapture.h"
#include "support/TestFiles.h"

namespace quillomat::internal {
namespace {

// Counts how often a record holding it is formatted.
struct counted {
  // A pointer, so that copies of the value count into the same integer, which must outlive the
  // record.
  int* formatted;
};

}  // namespace
}  // namespace quillomat::internal

// A specialisation has to stand in a namespace enclosing fmt, so the project's namespaces are
// closed around it.
template <>
struct fmt::formatter<quillomat::internal::counted> : fmt::formatter<std::string_view> {
  auto format(const quillomat::internal::counted& c, fmt::format_context& ctx) const {
    ++*c.formatted;
    return fmt::formatter<std::string_view>::format("counted", ctx);
  }
};

namespace quillomat::internal {
namespace {

TEST(LogLevelFromName, KnownNamesOnly) {
  struct row {
    const char* name;
    // Empty for an unknown name, which keeps it distinct from the real level off. Case matters:
    // "Info" isn't known.
    std::optional<spdlog::level::level_enum> level;
  };
  for (const row& r : {row{"trace", spdlog::level::trace}, row{"debug", spdlog::level::debug},
                       row{"info", spdlog::level::info}, row{"warning", spdlog::level::warn},
                       row{"warn", spdlog::level::warn}, row{"error", spdlog::level::err},
                       row{"err", spdlog::level::err}, row{"critical", spdlog::level::critical},
                       row{"off", spdlog::level::off}, row{"", std::nullopt}, row{"Info", std::nullopt},
                       row{"verbose", std::nullopt}}) {
    EXPECT_EQ(log_level_from_name(r.name), r.level) << r.name;
  }
}

TEST(SetLogLevel, AnUnknownNameChangesNothing) {
  ASSERT_EQ(set_log_level("warning", "debug"), 1);
  EXPECT_EQ(console_log_level(), spdlog::level::warn);
  EXPECT_EQ(file_log_level(), spdlog::level::debug);
  // spdlog's own parser would have made these "off".
  EXPECT_EQ(set_log_level("loud", "info"), 0);
  // The first name is valid here, yet neither level changes: both names must be good before one is
  // applied.
  EXPECT_EQ(set_log_level("info", nullptr), 0);
  EXPECT_EQ(console_log_level(), spdlog::level::warn);
  EXPECT_EQ(file_log_level(), spdlog::level::debug);
  ASSERT_EQ(set_log_level("info", "info"), 1);
}

TEST(Logger, FileSinkWritesAtItsLevelAndIsKeptForTheSameFolder) {
  const auto dir = std::filesystem::temp_directory_path() / ("quillomat-log-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  set_up_logger();
  std::string error;
  ASSERT_TRUE(add_log_file(dir, error)) << error;
  EXPECT_EQ(log_file_path(), dir / "quillomat.log");
  ASSERT_TRUE(add_log_file(dir, error));
  QLOG_DEBUG("below the file level");
  QLOG_INFO("into the file");
  // Shut down before reading, so that the records have reached the file.
  shut_down_logger();
  EXPECT_TRUE(log_file_path().empty());
  const std::string text = test::read_file(dir / "quillomat.log");
  EXPECT_NE(text.find("[info]"), std::string::npos) << text;
  EXPECT_NE(text.find("into the file"), std::string::npos);
  EXPECT_EQ(text.find("below the file level"), std::string::npos);
  // Once, not twice: the second add kept the sink.
  EXPECT_EQ(text.find("into the file"), text.rfind("into the file"));
  EXPECT_EQ(spdlog::default_logger()->name(), "quillomat");
  std::filesystem::remove_all(dir);
}

TEST(Logger, ARecordNoSinkTakesIsNotFormatted) {
  set_up_logger();
  ASSERT_EQ(set_log_level("info", "info"), 1);
  int formatted = 0;
  QLOG_DEBUG("{}", counted{&formatted});
  EXPECT_EQ(formatted, 0);
  {
    // Takes debug records only while this block lasts. The count goes from 0 to 1 inside it and
    // stays at 1 afterwards.
    const test::LogCapture debug(spdlog::level::debug);
    QLOG_DEBUG("{}", counted{&formatted});
    EXPECT_EQ(formatted, 1);
    EXPECT_TRUE(debug.contains("counted"));
    QLOG_TRACE("{}", counted{&formatted});
    EXPECT_EQ(formatted, 1);
  }
  QLOG_DEBUG("{}", counted{&formatted});
  EXPECT_EQ(formatted, 1);
  // A sink's own level counts too: a console at debug takes debug records.
  ASSERT_EQ(set_log_level("debug", "info"), 1);
  QLOG_DEBUG("{}", counted{&formatted});
  EXPECT_EQ(formatted, 2);
  ASSERT_EQ(set_log_level("info", "info"), 1);
  shut_down_logger();
}

TEST(Logger, AFolderThatCannotHoldTheFileIsReported) {
  std::string error;
  // On Linux, /proc doesn't let even root create folders, so this fails for any user.
  EXPECT_FALSE(add_log_file("/proc/quillomat-no-such-folder", error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(log_file_path().empty());
}

}  // namespace
}  // namespace quillomat::internal
