/*
 * Tests how TJobFileInfoFactory turns the JSON entries of a print job into file descriptions. It
 * picks a registered creator by file_type or, failing that, by file name, runs common checks first
 * with fixed messages, and fills the common, duplex and password fields. Creators are registered
 * per type key through TJobFileTypeRegistration objects that the fixture keeps alive. Each creator
 * here makes a TRecordedInfo carrying its key, so KeyOf can tell which creator was chosen. Lists
 * read from JSON text fail as a whole on one bad entry, and GetPassword is checked for how it
 * calls and keeps OnDecrypt's answer.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "printing/documents/FileBase.h"
#include "printing/documents/JobFileInfoFactory.h"
#include "printing/printer/Printer.h"
#include "printing/jobfiles/TestPrinter.h"

namespace kestrane {
namespace {

// Descriptions that remember under which file type key they were made, standing in for the
// renderers' own description classes.
template <class Base>
class TRecordedInfo final : public Base {
 public:
  // Key is public so KeyOf can read which creator made the description; password_ is what
  // SupportsPassword answers, and it decides whether the factory keeps a password.
  TRecordedInfo(int key, bool password) : Key(key), password_(password) {}
  bool SupportsPassword() const override { return password_; }
  // The tests never print these descriptions, so no renderer is made.
  std::unique_ptr<TFileBase> CreateFile(TPrinter&) override { return nullptr; }
  int Key;

 private:
  bool password_;
};

// Both instantiations are tried because a creator returns either a plain or a duplexable
// description. -1 means neither, as for the description the factory makes when no registered
// creator matches.
int KeyOf(const TJobFileInfo& info) {
  if (auto* plain = dynamic_cast<const TRecordedInfo<TJobFileInfo>*>(&info)) return plain->Key;
  if (auto* duplex = dynamic_cast<const TRecordedInfo<TJobFileInfoDuplexable>*>(&info)) return duplex->Key;
  return -1;
}

// Keys 3 to 5 support a password. Keys 3 and 5 and above make duplexable descriptions; 0, 1, 2 and
// 4 make plain ones. Only key 7 adds a check of its own, so the tests can see whether the factory
// runs it before or after its common checks.
TJobFileInfoCreator Recording(int key) {
  return [key](const Json& entry) -> std::unique_ptr<TJobFileInfo> {
    const bool password = key >= 3 && key <= 5;
    // JsonInt's default of 0 lets an entry without rotation pass.
    if (key == 7 && JsonInt(entry, "rotation", 0) > 3) throw EJobFileInfo("FileInfo invalid. PageRotation out of range");
    if (key == 3 || key >= 5) return std::make_unique<TRecordedInfo<TJobFileInfoDuplexable>>(key, password);
    return std::make_unique<TRecordedInfo<TJobFileInfo>>(key, password);
  };
}

class Registered : public ::testing::Test {
 protected:
  // The factory member is built before this body registers keys 0 to 8, yet the tests see every
  // key, so they rely on registrations being looked up when a description is made.
  Registered() {
    for (int key = 0; key <= 8; ++key) registrations.push_back(std::make_unique<TJobFileTypeRegistration>(key, Recording(key)));
  }
  std::vector<std::unique_ptr<TJobFileTypeRegistration>> registrations;
  TJobFileInfoFactory factory;
};

// Key is the creator expected to be chosen, or -1 when the entry must fail with Message.
struct TEntryCase {
  const char* What;
  const char* Entry;
  int Key;  // -1: fails with Message
  const char* Message = "";
};

// Lets googletest show the case's What when it fails, instead of the structure's bytes.
void PrintTo(const TEntryCase& c, std::ostream* out) { *out << c.What; }

class Entries : public Registered, public ::testing::WithParamInterface<TEntryCase> {};

// Accepted entries must also carry file_name and copies from the entry, whichever creator was
// used.
TEST_P(Entries, ChooseTheDescriptionOrFailWithTheFirstBrokenCheck) {
  const TEntryCase& c = GetParam();
  const Json entry = Json::parse(c.Entry);
  if (c.Key < 0) {
    try {
      factory.CreateFileInfo(entry);
      FAIL() << "no error";
    } catch (const EJobFileInfo& error) {
      EXPECT_STREQ(error.what(), c.Message);
    }
    return;
  }
  const std::unique_ptr<TJobFileInfo> info = factory.CreateFileInfo(entry);
  EXPECT_EQ(KeyOf(*info), c.Key);
  EXPECT_EQ(info->file_name, JsonString(entry, "file_name"));
  EXPECT_EQ(info->copies, JsonInt(entry, "copies"));
}

constexpr const char* kName = "FileInfo invalid. Must have file_name property";
constexpr const char* kCopies = "FileInfo invalid. Must have copies property and must be greater than 0";

// A pdf with no type goes to kGenericFileKey by its name; an unregistered, textual or negative
// type also falls back to the name. Whole numbers written as 2.0 pass but 1.5 copies do not, and
// 4294967297, two to the 32 plus one, is refused rather than cut to 32 bits. Copies 0 with
// rotation 9 reports the copies, so the common checks run before the creator's own.
INSTANTIATE_TEST_SUITE_P(
    Table, Entries,
    ::testing::Values(
        TEntryCase{"a pdf by name is a plain file", R"({"file_name":"report.pdf","copies":1})", kGenericFileKey},
        TEntryCase{"a pdf of type 5", R"({"file_name":"report.pdf","copies":1,"file_type":5})", 5},
        TEntryCase{"a png by name is an image", R"({"file_name":"photo.png","copies":2})", 0},
        TEntryCase{"an image of type 0 whatever its name", R"({"file_name":"a.pdf","copies":1,"file_type":0})", 0},
        TEntryCase{"office extensions ignore case", R"({"file_name":"letter.DOCX","copies":1,"file_type":1})", 2},
        TEntryCase{"an unknown type goes by name", R"({"file_name":"photo.jpg","copies":1,"file_type":9})", 0},
        TEntryCase{"a type given as text goes by name", R"({"file_name":"sheet.xls","copies":1,"file_type":"5"})", 2},
        TEntryCase{"a negative type goes by name", R"({"file_name":"x.bin","copies":1,"file_type":-3})", kGenericFileKey},
        TEntryCase{"each listed type has its class", R"({"file_name":"a.tif","copies":4,"file_type":8})", 8},
        TEntryCase{"whole numbers written with a fraction", R"({"file_name":"report.pdf","copies":2.0,"file_type":5.0})",
                   5},
        TEntryCase{"fractional copies", R"({"file_name":"a.pdf","copies":1.5})", -1, kCopies},
        TEntryCase{"no name", R"({"copies":1})", -1, kName},
        TEntryCase{"an empty name", R"({"file_name":"","copies":1})", -1, kName},
        TEntryCase{"a name that is no text", R"({"file_name":7,"copies":1})", -1, kName},
        TEntryCase{"the name is checked before the copies", R"({"copies":0})", -1, kName},
        TEntryCase{"no copies", R"({"file_name":"a.pdf"})", -1, kCopies},
        TEntryCase{"copies given as text", R"({"file_name":"a.pdf","copies":"2"})", -1, kCopies},
        TEntryCase{"negative copies", R"({"file_name":"a.pdf","copies":-1})", -1, kCopies},
        TEntryCase{"copies beyond 32 bits", R"({"file_name":"a.pdf","copies":4294967297})", -1, kCopies},
        TEntryCase{"common checks come before the type's own",
                   R"({"file_name":"g","copies":0,"file_type":7,"rotation":9})", -1, kCopies},
        TEntryCase{"the type's own check", R"({"file_name":"g","copies":1,"file_type":7,"rotation":9})", -1,
                   "FileInfo invalid. PageRotation out of range"},
        TEntryCase{"an element that is no object", R"("report.pdf")", -1, "FileInfo invalid. Must be a JSON object"}),
    [](const auto& param) {
      // Googletest parameter names may hold only letters, digits and underscores, so every other
      // character of What becomes '_'.
      std::string name = param.param.What;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// Key 5 makes a duplexable description that supports a password, so range, manual_duplex,
// duplex_message and password are filled. folder is not taken from the entry.
TEST_F(Registered, FillsTheCommonFieldsAndTheDuplexOptionsAndPasswordOfTheTypesThatHaveThem) {
  const Json entry = Json::parse(R"({"file_name":"a.pdf","doc_name":"Invoice","copies":3,"file_type":5,
      "file_content_type":4,"range":"1-3","manual_duplex":true,"duplex_message":"Turn over","reverse":"yes",
      "password":"enc"})");
  const std::unique_ptr<TJobFileInfo> info = factory.CreateFileInfo(entry);
  EXPECT_EQ(info->doc_name, "Invoice");
  EXPECT_EQ(info->file_content_type, 4);
  EXPECT_EQ(info->password, "enc");
  EXPECT_TRUE(info->folder.empty());
  auto* duplexable = dynamic_cast<TJobFileInfoDuplexable*>(info.get());
  ASSERT_NE(duplexable, nullptr);
  EXPECT_EQ(duplexable->range, "1-3");
  EXPECT_TRUE(duplexable->manual_duplex);
  EXPECT_EQ(duplexable->duplex_message, "Turn over");
  EXPECT_FALSE(duplexable->reverse);  // a text where a Boolean belongs takes the default

  // The png goes to key 0, which supports no password, so the password is dropped. With no
  // file_content_type in the entry, the field keeps -1.
  const std::unique_ptr<TJobFileInfo> image = factory.CreateFileInfo(Json::parse(R"({"file_name":"a.png","copies":1,"password":"enc"})"));
  EXPECT_EQ(image->file_content_type, -1);
  EXPECT_TRUE(image->password.empty());
}

// Entries keep their order. An empty array or a bare number gives no entries, and an object with
// one member gives one description. A nameless entry, a null element or broken JSON makes the
// whole list throw EJobFileInfo.
TEST_F(Registered, ListsKeepTheOrderAndOneBadEntryFailsThemAll) {
  TJobFileInfoList list = factory.CreateFileInfoList(std::string(R"([{"file_name":"a.png","copies":1},
      {"file_name":"b.doc","copies":1}])"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->file_name, "a.png");
  EXPECT_EQ(list[1]->file_name, "b.doc");

  EXPECT_TRUE(factory.CreateFileInfoList(std::string("[]")).empty());
  EXPECT_TRUE(factory.CreateFileInfoList(std::string("12")).empty());
  EXPECT_EQ(factory.CreateFileInfoList(std::string(R"({"x":{"file_name":"c.txt","copies":1}})")).size(), 1u);
  EXPECT_THROW(factory.CreateFileInfoList(std::string(R"([{"file_name":"a.png","copies":1},{"copies":1}])")),
               EJobFileInfo);
  EXPECT_THROW(factory.CreateFileInfoList(std::string(R"([{"file_name":"a.png","copies":1},null])")), EJobFileInfo);
  EXPECT_THROW(factory.CreateFileInfoList(std::string("[{")), EJobFileInfo);
  // A number no double holds is the JSON reader's range error, not a syntax error; refused all the same.
  EXPECT_THROW(factory.CreateFileInfoList(std::string(R"([{"file_name":"a.png","copies":1e999}])")), EJobFileInfo);
}

// Only key 0 is registered. An entry of type 5 named p.png goes to key 0 by its name. One named
// r.pdf gets a description no creator made (KeyOf -1); it keeps the name and throws EPrinter only
// when asked for a renderer.
TEST(Unregistered, TypesWithoutARendererTakeTheNameRoadAndFailOnlyWhenPrinted) {
  TJobFileTypeRegistration image(0, Recording(0));
  TJobFileInfoFactory factory;
  EXPECT_EQ(KeyOf(*factory.CreateFileInfo(Json::parse(R"({"file_name":"p.png","copies":1,"file_type":5})"))), 0);

  const std::unique_ptr<TJobFileInfo> plain =
      factory.CreateFileInfo(Json::parse(R"({"file_name":"r.pdf","copies":1,"file_type":5})"));
  EXPECT_EQ(KeyOf(*plain), -1);
  EXPECT_EQ(plain->file_name, "r.pdf");
  test::TTestPrinter printer;
  EXPECT_THROW(plain->CreateFile(printer), EPrinter);
}

// OnDecrypt is asked only when a password is set and the type supports one. An empty answer is not
// kept, so the next call asks again. The first non-empty answer is kept and returned without
// another call, which is why calls stays at 2.
TEST(Passwords, AreDecryptedOnceAndOnlyForTypesThatHaveThem) {
  TRecordedInfo<TJobFileInfo> pdf(5, true);
  int calls = 0;
  pdf.OnDecrypt = [&calls](const std::string& text) {
    ++calls;
    return calls == 1 ? std::string() : "plain:" + text;
  };
  EXPECT_EQ(pdf.GetPassword(), "");  // no password: OnDecrypt is not asked
  EXPECT_EQ(calls, 0);
  pdf.password = "enc";
  EXPECT_EQ(pdf.GetPassword(), "");  // an empty result is asked for again
  EXPECT_EQ(pdf.GetPassword(), "plain:enc");
  EXPECT_EQ(pdf.GetPassword(), "plain:enc");
  EXPECT_EQ(calls, 2);

  // Without OnDecrypt, or for a type without password support, the result is empty whatever
  // password is set.
  TRecordedInfo<TJobFileInfo> noEvent(5, true);
  noEvent.password = "enc";
  EXPECT_EQ(noEvent.GetPassword(), "");
  TRecordedInfo<TJobFileInfo> image(0, false);
  image.password = "enc";
  image.OnDecrypt = [](const std::string&) { return std::string("x"); };
  EXPECT_EQ(image.GetPassword(), "");
}

}  // namespace
}  // namespace kestrane
