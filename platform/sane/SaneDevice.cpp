#include "platform/sane/SaneDevice.h"

#include <cstring>

namespace kestrane {

TSaneDevice::TSaneDevice(TSaneLibrary& library, const std::string& name) : library_(library) {
  library_.Check(library_.Calls().open(name.c_str(), &handle_));
}

TSaneDevice::~TSaneDevice() {
  if (handle_ != nullptr) library_.Calls().close(handle_);
}

const SANE_Option_Descriptor* TSaneDevice::Find(const std::string& option, SANE_Int& index) {
  // Option 0 is the number of options; the rest are looked up by their stable names.
  for (SANE_Int i = 1;; ++i) {
    const SANE_Option_Descriptor* descriptor = library_.Calls().get_option_descriptor(handle_, i);
    if (descriptor == nullptr) return nullptr;
    if (descriptor->name != nullptr && option == descriptor->name) {
      index = i;
      return descriptor;
    }
  }
}

bool TSaneDevice::HasOption(const std::string& option) {
  SANE_Int index = 0;
  return Find(option, index) != nullptr;
}

bool TSaneDevice::Settable(const SANE_Option_Descriptor& descriptor) const {
  return SANE_OPTION_IS_ACTIVE(descriptor.cap) && SANE_OPTION_IS_SETTABLE(descriptor.cap);
}

std::vector<std::string> TSaneDevice::StringChoices(const std::string& option) {
  SANE_Int index = 0;
  const SANE_Option_Descriptor* descriptor = Find(option, index);
  std::vector<std::string> choices;
  if (descriptor == nullptr || descriptor->type != SANE_TYPE_STRING ||
      descriptor->constraint_type != SANE_CONSTRAINT_STRING_LIST)
    return choices;
  for (const SANE_String_Const* item = descriptor->constraint.string_list; *item != nullptr; ++item)
    choices.emplace_back(*item);
  return choices;
}

std::vector<double> TSaneDevice::ListedValues(const std::string& option) {
  SANE_Int index = 0;
  const SANE_Option_Descriptor* descriptor = Find(option, index);
  std::vector<double> values;
  if (descriptor == nullptr || descriptor->constraint_type != SANE_CONSTRAINT_WORD_LIST) return values;
  if (descriptor->type != SANE_TYPE_INT && descriptor->type != SANE_TYPE_FIXED) return values;
  const SANE_Word* list = descriptor->constraint.word_list;
  for (SANE_Word i = 1; i <= list[0]; ++i)
    values.push_back(descriptor->type == SANE_TYPE_FIXED ? SANE_UNFIX(list[i]) : static_cast<double>(list[i]));
  return values;
}

std::optional<std::string> TSaneDevice::StringValue(const std::string& option) {
  SANE_Int index = 0;
  const SANE_Option_Descriptor* descriptor = Find(option, index);
  if (descriptor == nullptr || descriptor->type != SANE_TYPE_STRING || descriptor->size <= 0 ||
      !SANE_OPTION_IS_ACTIVE(descriptor->cap))
    return std::nullopt;
  std::string value(static_cast<std::size_t>(descriptor->size), '\0');
  if (library_.Calls().control_option(handle_, index, SANE_ACTION_GET_VALUE, value.data(), nullptr) !=
      SANE_STATUS_GOOD)
    return std::nullopt;
  value.resize(std::strlen(value.c_str()));
  return value;
}

bool TSaneDevice::SetString(const std::string& option, const std::string& value) {
  SANE_Int index = 0;
  const SANE_Option_Descriptor* descriptor = Find(option, index);
  if (descriptor == nullptr || descriptor->type != SANE_TYPE_STRING || !Settable(*descriptor)) return false;
  if (value.size() + 1 > static_cast<std::size_t>(descriptor->size)) return false;
  std::string buffer(static_cast<std::size_t>(descriptor->size), '\0');
  buffer.replace(0, value.size(), value);
  return library_.Calls().control_option(handle_, index, SANE_ACTION_SET_VALUE, buffer.data(), nullptr) ==
         SANE_STATUS_GOOD;
}

bool TSaneDevice::SetBool(const std::string& option, bool value) {
  SANE_Int index = 0;
  const SANE_Option_Descriptor* descriptor = Find(option, index);
  if (descriptor == nullptr || descriptor->type != SANE_TYPE_BOOL || !Settable(*descriptor)) return false;
  SANE_Bool word = value ? SANE_TRUE : SANE_FALSE;
  return library_.Calls().control_option(handle_, index, SANE_ACTION_SET_VALUE, &word, nullptr) == SANE_STATUS_GOOD;
}

bool TSaneDevice::SetNumber(const std::string& option, int value) {
  SANE_Int index = 0;
  const SANE_Option_Descriptor* descriptor = Find(option, index);
  if (descriptor == nullptr || !Settable(*descriptor)) return false;
  if (descriptor->type != SANE_TYPE_INT && descriptor->type != SANE_TYPE_FIXED) return false;
  // A vector option (one value per channel) takes the same value everywhere.
  const std::size_t count = descriptor->size > 0 ? static_cast<std::size_t>(descriptor->size) / sizeof(SANE_Word) : 1;
  const SANE_Word word = descriptor->type == SANE_TYPE_FIXED ? SANE_FIX(value) : value;
  std::vector<SANE_Word> words(count == 0 ? 1 : count, word);
  return library_.Calls().control_option(handle_, index, SANE_ACTION_SET_VALUE, words.data(), nullptr) ==
         SANE_STATUS_GOOD;
}

SANE_Status TSaneDevice::Start() { return library_.Calls().start(handle_); }

SANE_Status TSaneDevice::Parameters(SANE_Parameters& parameters) {
  return library_.Calls().get_parameters(handle_, &parameters);
}

SANE_Status TSaneDevice::Read(SANE_Byte* buffer, SANE_Int capacity, SANE_Int& length) {
  length = 0;
  return library_.Calls().read(handle_, buffer, capacity, &length);
}

void TSaneDevice::Cancel() { library_.Calls().cancel(handle_); }

}  // namespace kestrane
