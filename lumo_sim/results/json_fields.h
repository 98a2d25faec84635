#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumo_sim {

// A record (a sweep's, or a line of a trace) that cannot be read as what it claims to be: the
// message is one line, naming the record and the field.
class RecordError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The fields of one JSON object, read strictly: a field that is missing or of another type is a
// RecordError naming `where` and the field, never a default. Optional fields may be null.
class Fields {
  public:
    Fields(const nlohmann::json& object, std::string where);

    std::string string(const char* key) const;
    std::optional<std::string> optional_string(const char* key) const;
    double number(const char* key) const;
    std::optional<double> optional_number(const char* key) const;
    std::int64_t integer(const char* key) const;
    std::uint64_t unsigned_integer(const char* key) const;
    bool boolean(const char* key) const;
    std::vector<double> numbers(const char* key) const;
    std::vector<std::string> strings(const char* key) const;
    Fields object(const char* key) const;
    std::optional<Fields> optional_object(const char* key) const;
    const nlohmann::json& array(const char* key) const;
    bool has(const char* key) const;
    bool is_null(const char* key) const;

    const nlohmann::json& json() const { return *object_; }
    const std::string& where() const { return where_; }
    [[noreturn]] void fail(const char* key, const std::string& what) const;

  private:
    const nlohmann::json& at(const char* key) const;

    const nlohmann::json* object_;
    std::string where_;
};

}  // namespace lumo_sim
