#pragma once

#include <cstddef>
#include <cstdint>

// A track's information (its tags), filled by the host and read by the component.
// Field names are compared with ASCII letters folded; values are UTF-8, zero-terminated.
class file_info {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // Index of the field `name`, or npos when it is absent.
    virtual std::size_t meta_find(const char* name) const = 0;
    virtual std::size_t meta_get_count() const = 0;
    virtual const char* meta_enum_name(std::size_t field) const = 0;
    virtual std::size_t meta_enum_value_count(std::size_t field) const = 0;
    // Value `value` of field `field`; owned by the info object.
    virtual const char* meta_enum_value(std::size_t field, std::size_t value) const = 0;

    // Filling, used by the host when it copies a track's info into this object.
    virtual void reset() = 0;
    virtual void meta_add(const char* name, const char* value) = 0;
    // Adds the field `name` with no values when it is absent; a present field keeps its values.
    virtual void meta_add_field(const char* name) = 0;
    virtual void set_length(double seconds) = 0;
    virtual double get_length() const = 0;

protected:
    ~file_info() = default;
};
