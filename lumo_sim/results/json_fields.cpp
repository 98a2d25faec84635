/*
 * Reads typed values out of one parsed JSON object and turns a missing field or a wrong type into
 * a RecordError that carries the path to it. The getters look a key up through at(), check its
 * type and only then convert it. Nested objects come back as further Fields with a longer path. A
 * Fields holds a pointer into the parsed document, not a copy, so the document must outlive it.
 */
#include "results/json_fields.h"

#include <cmath>

namespace lumo_sim {

Fields::Fields(const nlohmann::json& object, std::string where)
    : object_(&object), where_(std::move(where)) {
    // The message uses where_, because the parameter `where` has already been moved from.
    if (!object.is_object()) throw RecordError(where_ + " is not a JSON object");
}

void Fields::fail(const char* key, const std::string& what) const {
    throw RecordError(where_ + ": \"" + key + "\" " + what);
}

const nlohmann::json& Fields::at(const char* key) const {
    const auto it = object_->find(key);
    if (it == object_->end()) fail(key, "is missing");
    return *it;
}

bool Fields::has(const char* key) const {
    return object_->contains(key);
}

bool Fields::is_null(const char* key) const {
    return at(key).is_null();
}

std::string Fields::string(const char* key) const {
    const nlohmann::json& value = at(key);
    if (!value.is_string()) fail(key, "is not a string");
    return value.get<std::string>();
}

std::optional<std::string> Fields::optional_string(const char* key) const {
    // at() runs first, so a missing key still fails here; only an explicit null gives none.
    if (at(key).is_null()) return std::nullopt;
    return string(key);
}

double Fields::number(const char* key) const {
    const nlohmann::json& value = at(key);
    if (!value.is_number()) fail(key, "is not a number");
    const double number = value.get<double>();
    // A json value built in memory can hold NaN or infinity, and is_number() accepts both.
    if (!std::isfinite(number)) fail(key, "is not a finite number");
    return number;
}

std::optional<double> Fields::optional_number(const char* key) const {
    if (at(key).is_null()) return std::nullopt;
    return number(key);
}

std::int64_t Fields::integer(const char* key) const {
    const nlohmann::json& value = at(key);
    // The test is on how the number is stored: 3 passes, while 3.0 is a float and is refused.
    if (!value.is_number_integer()) fail(key, "is not a whole number");
    return value.get<std::int64_t>();
}

std::uint64_t Fields::unsigned_integer(const char* key) const {
    const nlohmann::json& value = at(key);
    // The parser stores 5 as unsigned, but a json made from a signed int stays signed, so the
    // second test lets that 5 through too.
    if (!value.is_number_unsigned() &&
        !(value.is_number_integer() && value.get<std::int64_t>() >= 0))
        fail(key, "is not a whole number of at least 0");
    return value.get<std::uint64_t>();
}

bool Fields::boolean(const char* key) const {
    const nlohmann::json& value = at(key);
    if (!value.is_boolean()) fail(key, "is not true or false");
    return value.get<bool>();
}

std::vector<double> Fields::numbers(const char* key) const {
    const nlohmann::json& value = at(key);
    if (!value.is_array()) fail(key, "is not a list of numbers");
    std::vector<double> numbers;
    numbers.reserve(value.size());
    for (const nlohmann::json& item : value) {
        if (!item.is_number() || !std::isfinite(item.get<double>())) {
            fail(key, "holds something other than a number");
        }
        numbers.push_back(item.get<double>());
    }
    return numbers;
}

std::vector<std::string> Fields::strings(const char* key) const {
    std::vector<std::string> strings;
    for (const nlohmann::json& item : array(key)) {
        if (!item.is_string()) fail(key, "holds something other than a string");
        strings.push_back(item.get<std::string>());
    }
    return strings;
}

Fields Fields::object(const char* key) const {
    const nlohmann::json& value = at(key);
    if (!value.is_object()) fail(key, "is not an object");
    // Inside "run", the key "wire" gives the path "run.wire", which later errors then start with.
    return Fields(value, where_ + "." + key);
}

std::optional<Fields> Fields::optional_object(const char* key) const {
    if (at(key).is_null()) return std::nullopt;
    return object(key);
}

const nlohmann::json& Fields::array(const char* key) const {
    const nlohmann::json& value = at(key);
    if (!value.is_array()) fail(key, "is not a list");
    return value;
}

}  // namespace lumo_sim
