/*
 * Loads a component library, takes it through start and quit, and unloads it; on Windows a load
 * error can name the DLL that is missing. Control runs from load through open_library and
 * find_symbol to start, which registers the module's factories with the module as their owner;
 * run_hooks and the destructor use that owner to find them again. m_started and m_quit together
 * decide whether the destructor runs the quit hooks and whether the library may be closed.
 */
#include "services/component_module.h"

#include <filesystem>

#include "host/exceptions.h"
#include "host/initquit.h"
#include "host/service_factory_base.h"
#include "host/memory_streams.h"
#include "services/player_host.h"

#include "text/quoted_text.h"
#include "text/windows_error.h"

#ifdef _WIN32
#include <windows.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <set>

#include "services/module_imports.h"
#include "text/utf8_path.h"
#include "text/window_text.h"
#else
#include <dlfcn.h>
#endif

namespace {

#ifdef _WIN32
struct missing_import {
    std::string name;
    std::string needed_by;
};

bool inside_windows_folder(const std::filesystem::path& file)
{
    WCHAR folder[MAX_PATH] = {};
    const UINT length = GetWindowsDirectoryW(folder, MAX_PATH);
    const std::wstring own = file.wstring();
    return length > 0 && length < MAX_PATH && own.size() > length
        && CompareStringOrdinal(own.c_str(), static_cast<int>(length), folder, static_cast<int>(length), TRUE)
        == CSTR_EQUAL;
}

// The first DLL that `module` imports, directly or through a DLL of its own folder or the
// program's, that is neither beside the module nor on the search path. Windows' own DLLs are
// taken as they are.
std::optional<missing_import> find_missing_import(const std::filesystem::path& module, std::set<std::wstring>& seen)
{
    std::ifstream file(module, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::optional<std::vector<std::string>> names = module_imports::imported_names(bytes);
    // A file that cannot be opened, or that yields no import names, ends this branch of the search
    // without a result; it is not reported as missing.
    if (!file || !names)
        return std::nullopt;
    for (const std::string& name : *names) {
        std::wstring wide = window_text::widen(name);
        // File names on Windows ignore case, so the lower-case form keeps one DLL from being
        // searched twice under two spellings.
        CharLowerW(wide.data());
        // API sets stand for parts of Windows itself and are no files.
        if (!seen.insert(wide).second || wide.starts_with(L"api-ms-") || wide.starts_with(L"ext-ms-"))
            continue;
        std::filesystem::path found = module.parent_path() / wide;
        std::error_code ignored;
        if (!std::filesystem::exists(found, ignored)) {
            WCHAR searched[MAX_PATH] = {};
            const DWORD length = SearchPathW(nullptr, wide.c_str(), nullptr, MAX_PATH, searched, nullptr);
            if (length == 0 || length >= MAX_PATH)
                return missing_import{name, path_to_utf8(module.filename())};
            found = searched;
        }
        // Goes on through the DLLs that were found, depth first. All levels share seen, so DLLs
        // that import each other do not recurse without end.
        if (!inside_windows_folder(found)) {
            if (std::optional<missing_import> deeper = find_missing_import(found, seen))
                return deeper;
        }
    }
    return std::nullopt;
}

void* open_library(const std::string& path, std::string& error)
{
    HMODULE module = LoadLibraryW(window_text::widen(path).c_str());
    if (!module) {
        // Taken before any other call, which could set a new last error.
        const DWORD code = GetLastError();
        error = windows_error::text(code);
        // Windows says the same when a DLL the module needs is missing: name that one.
        std::set<std::wstring> seen;
        if (code == ERROR_MOD_NOT_FOUND) {
            if (const std::optional<missing_import> missing = find_missing_import(path_from_utf8(path), seen))
                error += "; " + missing->name + ", imported by " + missing->needed_by
                    + ", is neither beside it nor on the search path";
        }
    }
    return module;
}

void* find_symbol(void* library, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void close_library(void* library)
{
    FreeLibrary(static_cast<HMODULE>(library));
}
#else
void* open_library(const std::string& path, std::string& error)
{
    // RTLD_NOW resolves the symbols here, so a missing function fails the load instead of a later
    // call; RTLD_LOCAL keeps the module's symbols from serving libraries loaded after it.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        error = dlerror();
    return library;
}

void* find_symbol(void* library, const char* name)
{
    return dlsym(library, name);
}

void close_library(void* library)
{
    dlclose(library);
}
#endif

} // namespace

std::string error_text(const std::exception& error)
{
    if (const auto* system = dynamic_cast<const exception_win32*>(&error))
        return windows_error::text(system->get_code());
    return error.what();
}

std::string printable_error(const std::exception& error)
{
    if (dynamic_cast<const exception_win32*>(&error))
        return printable_text(error_text(error));
    return printable_message(error);
}

component_module::component_module(player_host& host, std::string path, std::string file_name)
    : m_host(host), m_path(std::move(path)), m_file_name(std::move(file_name))
{
}

std::unique_ptr<component_module> component_module::load(
    player_host& host, const std::string& path, const std::vector<std::uint8_t>& stored_config)
{
    const std::string name = std::filesystem::path(path).filename().string();
    // The object exists before the first step that can fail, so a throw below destroys it and the
    // destructor undoes the steps already taken. make_unique could not reach the private
    // constructor.
    std::unique_ptr<component_module> module(new component_module(host, path, name));
    std::string error;
    module->m_library = open_library(path, error);
    if (!module->m_library)
        throw module_error(path + ": open: " + error);
    auto* get_interface =
        reinterpret_cast<foobar2000_get_interface_fn*>(find_symbol(module->m_library, foobar2000_get_interface_name));
    if (!get_interface)
        throw module_error(path + ": find export: no " + foobar2000_get_interface_name);
    module->start(get_interface, stored_config);
    return module;
}

void component_module::start(foobar2000_get_interface_fn* get_interface, const std::vector<std::uint8_t>& stored_config)
{
    m_client = get_interface(&m_host.registry(), m_library);
    if (!m_client)
        throw module_error(m_path + ": call export: no client");
    if (m_client->get_version() != foobar2000_client::client_version)
        throw module_error(m_path + ": check version: client version " + std::to_string(m_client->get_version()));

    // Factories added between the two set_owner calls carry this module as their owner. The hooks
    // and the unregistering go by that mark, so registration has to stay between them.
    m_host.registry().set_owner(this);
    for (service_factory_base* record = m_client->get_service_list(); record; record = record->get_next())
        m_host.registry().add_factory(
            record->get_class_guid(), [record](service_ptr& out) { record->instance_create(out); });
    m_host.registry().set_owner(nullptr);

    try {
        m_client->set_library_path(m_path.c_str(), m_file_name.c_str());
    } catch (const std::exception& e) {
        throw module_error(m_path + ": set library path: " + error_text(e));
    }
    try {
        read_config(stored_config);
    } catch (const std::exception& e) {
        throw module_error(m_path + ": read configuration: " + error_text(e));
    }
    try {
        // The library path and the configuration are already set when the init hooks run.
        run_hooks(hook::init);
    } catch (const std::exception& e) {
        throw module_error(m_path + ": init: " + error_text(e));
    }
    // Set before services_init, so that when that call throws, the destructor still runs the quit
    // hooks for the init that succeeded.
    m_started = true;
    try {
        m_client->services_init(true);
    } catch (const std::exception& e) {
        throw module_error(m_path + ": report services ready: " + error_text(e));
    }
}

// Walks the services that this module registered under the initquit class. The first hook that
// throws ends the walk, and its error passes to the caller.
void component_module::run_hooks(hook which)
{
    // Only this module's hooks: other modules in the same host have lives of their own.
    for (service_ptr& service : m_host.registry().all_owned_by(initquit::class_guid, this)) {
        auto* typed = static_cast<initquit*>(service.get());
        if (which == hook::init)
            typed->on_init();
        else
            typed->on_quit();
    }
}

void component_module::quit()
{
    // Cleared first, so that a throwing hook leaves the module counted as not quit even if an
    // earlier quit succeeded.
    m_quit = false;
    run_hooks(hook::quit);
    m_quit = true;
}

std::vector<std::uint8_t> component_module::write_config()
{
    memory_writer out;
    abort_callback_dummy abort;
    m_client->get_config(out, abort);
    return out.data();
}

void component_module::read_config(const std::vector<std::uint8_t>& bytes)
{
    memory_reader in(bytes);
    abort_callback_dummy abort;
    m_client->set_config(in, abort);
}

component_module::~component_module()
{
    // A host runs the quit hooks before it unloads a module (not after a failed init: nothing
    // was started then).
    if (m_started && !m_quit) {
        // An exception leaving a destructor would end the program, so it stops here; the failure
        // still shows in m_quit, which stays false.
        try {
            quit();
        } catch (...) {
            // Left loaded: see can_unload().
        }
    }
    // Comes before close_library, because the registered factories hold pointers to the client's
    // records and call through them. It also runs when the library stays loaded.
    m_host.registry().remove_owned_by(this);
    if (m_library && can_unload())
        close_library(m_library);
}
