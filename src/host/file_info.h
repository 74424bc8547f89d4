#pragma once

#include <cstddef>
#include <cstdint>

// A track's information (its tags), filled by the host and read by the component. The object
// belongs to whoever created it (here always the component, which hands it to
// metadb_handle::get_info); every text it returns is owned by it and stays valid until the
// next call that fills it (reset, meta_add, meta_add_field). Field names are compared with
// ASCII letters folded; values are UTF-8, zero-terminated. Main thread only.
class file_info {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // Index of the field `name` (zero-terminated), or npos when it is absent. Does not throw.
    virtual std::size_t meta_find(const char* name) const = 0;
    // Number of fields; indexes run from 0 to this count less one.
    virtual std::size_t meta_get_count() const = 0;
    // The name of field `field`, as it was added. `field` must be below meta_get_count();
    // nothing is checked.
    virtual const char* meta_enum_name(std::size_t field) const = 0;
    // How many values field `field` has; 0 for a field added by meta_add_field alone.
    virtual std::size_t meta_enum_value_count(std::size_t field) const = 0;
    // Value `value` of field `field`. Both indexes must be in range; nothing is checked.
    virtual const char* meta_enum_value(std::size_t field, std::size_t value) const = 0;

    // Filling, used by the host when it copies a track's info into this object. The texts
    // passed in are copied; they may throw std::bad_alloc, leaving the fields added so far.

    // Removes every field and sets the length to 0. Does not throw.
    virtual void reset() = 0;
    // Appends `value` to the field `name`, adding the field at the end when it is absent.
    virtual void meta_add(const char* name, const char* value) = 0;
    // Adds the field `name` with no values when it is absent; a present field keeps its values.
    virtual void meta_add_field(const char* name) = 0;
    // The track's length in seconds, as the host read it; 0 after reset(). Neither throws.
    virtual void set_length(double seconds) = 0;
    virtual double get_length() const = 0;

protected:
    // Not deleted through this interface: the owner destroys its own object.
    ~file_info() = default;
};
