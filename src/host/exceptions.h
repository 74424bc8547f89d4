#pragma once

#include <cstdint>
#include <exception>

// The host's error types. Each carries a fixed message; none holds resources, so they can
// cross the module boundary by value.
namespace pfc {

class exception : public std::exception {
public:
    explicit exception(const char* message) noexcept : m_message(message) {}
    const char* what() const noexcept override { return m_message; }

private:
    const char* m_message;
};

class exception_not_implemented : public exception {
public:
    exception_not_implemented() noexcept : exception("Feature not implemented") {}
};

} // namespace pfc

class exception_service_not_found : public pfc::exception {
public:
    exception_service_not_found() noexcept : pfc::exception("Service not found") {}
};

class exception_service_duplicated : public pfc::exception {
public:
    exception_service_duplicated() noexcept : pfc::exception("Service duplicated") {}
};

class exception_io : public pfc::exception {
public:
    using pfc::exception::exception;
};

class exception_io_data : public exception_io {
public:
    exception_io_data() noexcept : exception_io("Unsupported format or corrupted file") {}

protected:
    using exception_io::exception_io;
};

class exception_io_data_truncation : public exception_io_data {
public:
    exception_io_data_truncation() noexcept : exception_io_data("Unsupported format or corrupted file (truncated)") {}
};

// A failed system call, with the system's last error code.
class exception_win32 : public pfc::exception {
public:
    explicit exception_win32(std::uint32_t code) noexcept : pfc::exception("Win32 error"), m_code(code) {}
    std::uint32_t get_code() const noexcept { return m_code; }

private:
    std::uint32_t m_code;
};
