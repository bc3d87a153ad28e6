/*
 * Keeps settings per key in a settings file, with typed reads and writes. tk_reg_key loads the
 * file behind a key in create, changes it only in memory through set_value and delete_value, and
 * saves it on flush or close, but only when something was changed. tk_serializer maps each item to
 * one of these calls in the direction the caller chooses. It also remembers the values that stood
 * in for lines the file could not parse. Storing such a value back unchanged then skips the write,
 * so the unparsed line stays in the file as it is.
 */
#include "TK/tk_registry.h"

#include <cstdio>

#include "TK/tk_exception.h"
#include "TK/tk_log.h"
#include "TK/tk_strings.h"
#include "platform/pf_settings.h"

// --- tk_reg_key ---

tk_reg_key::tk_reg_key() = default;

// A destructor cannot return the save's status, so a failed save is only logged at level 3.
tk_reg_key::~tk_reg_key()
{
    long status = close();
    if (status != tk_reg_success) tk_write_log(3, "Cannot save the settings (status %ld)", status);
}

long tk_reg_key::create(const tk_reg_root* parent, const char* subkey, bool* created)
{
    if (!parent) throw tk_mail_assertion("tk_regk", 64);
    if (!subkey) throw tk_mail_assertion("tk_regk", 64);
    // The store is local until the load succeeds, so a failed create leaves any held key
    // untouched.
    auto store = std::make_unique<pf_settings_file>(pf_settings_file::path_for_key(subkey));
    bool existed = false;
    {
        // The key exists when its file does.
        std::FILE* f = std::fopen(store->file_path().c_str(), "rb");
        // Whether the key is new is decided by whether its file can be opened for reading before
        // the load.
        if (f) {
            existed = true;
            std::fclose(f);
        }
    }
    if (!store->load()) return tk_reg_read_fault;
    for (const pf_unread_line& line : store->unread_lines())
        tk_write_log(3, "Settings file %s: line %zu (value '%s') cannot be read; it is kept as it stands",
                     store->file_path().c_str(), line.number, line.name ? line.name->c_str() : "?");
    if (created) *created = !existed;
    // The previously held key is saved and released before the new store takes its place. The
    // status returned is that save's, even though the new key is held in any case.
    long status = close();
    m_store = std::move(store);
    m_dirty = false;
    return status;
}

long tk_reg_key::close()
{
    // The store is released even when its save fails.
    long status = flush();
    m_store.reset();
    m_dirty = false;
    return status;
}

long tk_reg_key::flush()
{
    // Nothing is written when no key is held or nothing changed since the load or the last save.
    if (!m_store || !m_dirty) return tk_reg_success;
    if (!m_store->save()) return tk_reg_write_fault;
    for (const pf_unread_line& line : m_store->unread_lines())
        tk_write_log(3, "Settings file %s: line %zu (value '%s') was not read and is written back as it stood",
                     m_store->file_path().c_str(), line.number, line.name ? line.name->c_str() : "?");
    m_dirty = false;
    return tk_reg_success;
}

std::string tk_reg_key::get_file_path() const { return m_store ? m_store->file_path() : std::string(); }

bool tk_reg_key::is_unread(const std::string& name) const { return m_store && m_store->is_unread(name); }

long tk_reg_key::get_value(std::uint32_t& result, const char* name)
{
    if (!name) throw tk_mail_assertion("tk_regk", 98);
    tk_write_log(2, "tk_reg_key::get_value(ulong, %s)", name);
    if (!m_store) return tk_reg_invalid_handle;
    const pf_setting* value = m_store->find(name);
    if (!value) return tk_reg_file_not_found;
    // The logged size is always 4 for a number.
    tk_write_log(1, "type=%d, size=%d", static_cast<int>(value->kind), 4);
    if (value->kind != pf_setting_kind::number) return tk_reg_invalid_data;
    result = value->number;
    return tk_reg_success;
}

long tk_reg_key::get_value(std::string& result, const char* name)
{
    if (!name) throw tk_mail_assertion("tk_regk", 116);
    tk_write_log(2, "tk_reg_key::get_value(LPSTR, %s)", name);
    if (!m_store) return tk_reg_invalid_handle;
    const pf_setting* value = m_store->find(name);
    if (!value) return tk_reg_file_not_found;
    tk_write_log(1, "type=%d, size=%d", static_cast<int>(value->kind), static_cast<int>(value->text.size() + 1));
    // Any non-number kind (narrow or wide text) is returned as its stored UTF-8 bytes.
    if (value->kind == pf_setting_kind::number) return tk_reg_invalid_data;
    // Both text kinds hold UTF-8 bytes, which is the narrow form too.
    result = value->text;
    return tk_reg_success;
}

long tk_reg_key::get_value(std::wstring& result, const wchar_t* name)
{
    if (!name) throw tk_mail_assertion("tk_regk", 133);
    tk_write_wlog(2, L"tk_reg_key::get_value(LPWSTR, %s)", name);
    if (!m_store) return tk_reg_invalid_handle;
    // Names are kept as UTF-8, so the wide name is converted before the lookup.
    const pf_setting* value = m_store->find(tk_unicode_to_utf8(name));
    if (!value) return tk_reg_file_not_found;
    tk_write_log(1, "type=%d, size=%d", static_cast<int>(value->kind), static_cast<int>(value->text.size() + 1));
    if (value->kind == pf_setting_kind::number) return tk_reg_invalid_data;
    result = tk_utf8_to_unicode(value->text);
    return tk_reg_success;
}

long tk_reg_key::set_value(std::uint32_t number, const char* name)
{
    // Unlike the reads, which answer tk_reg_invalid_handle, a write without a held key throws.
    if (!m_store) throw tk_mail_assertion("tk_regk", 149);
    if (!name) throw tk_mail_assertion("tk_regk", 149);
    pf_setting value;
    value.kind = pf_setting_kind::number;
    value.number = number;
    m_store->set(name, std::move(value));
    m_dirty = true;
    return tk_reg_success;
}

long tk_reg_key::set_value(const char* text, const char* name)
{
    if (!text) throw tk_mail_assertion("tk_regk", 156);
    if (!m_store) throw tk_mail_assertion("tk_regk", 157);
    if (!name) throw tk_mail_assertion("tk_regk", 157);
    pf_setting value;
    value.kind = pf_setting_kind::narrow_text;
    value.text = text;
    m_store->set(name, std::move(value));
    m_dirty = true;
    return tk_reg_success;
}

long tk_reg_key::set_value(const wchar_t* text, const wchar_t* name)
{
    if (!text) throw tk_mail_assertion("tk_regk", 164);
    if (!m_store) throw tk_mail_assertion("tk_regk", 165);
    if (!name) throw tk_mail_assertion("tk_regk", 165);
    pf_setting value;
    value.kind = pf_setting_kind::wide_text;
    value.text = tk_unicode_to_utf8(text);
    m_store->set(tk_unicode_to_utf8(name), std::move(value));
    m_dirty = true;
    return tk_reg_success;
}

long tk_reg_key::delete_value(const char* name)
{
    if (!name) throw tk_mail_assertion("tk_regk", 98);
    if (!m_store) return tk_reg_invalid_handle;
    // A missing name leaves the key unchanged and not dirty.
    if (!m_store->erase(name)) return tk_reg_file_not_found;
    m_dirty = true;
    return tk_reg_success;
}

// --- tk_serializer ---

tk_serializer::tk_serializer(std::string key_path) : m_key_path(std::move(key_path)) {}

tk_serializer::~tk_serializer() = default;

// Opens the key of this object's path under the current user, so any key it already held is saved
// and released first.
long tk_serializer::open_key() { return m_key.create(tk_reg_root::current_user, m_key_path); }

long tk_serializer::close_key() { return m_key.close(); }

bool tk_serializer::keeps_unread_line(tk_reg_key& key, const std::string& name, const std::string& value)
{
    // Suppose a line "Count" could not be parsed and the failed read left the default 5 in place.
    // Storing 5 then skips the write, while storing 7 drops the note and writes 7. The note is
    // also dropped once the key no longer holds an unread line of that name.
    auto it = m_unread.find(name);
    if (it == m_unread.end()) return false;
    if (it->second == value && key.is_unread(name)) return true;
    m_unread.erase(it);
    return false;
}

void tk_serializer::note_unread(tk_reg_key& key, const std::string& name, std::string value)
{
    // Only an unread line is noted; a value that is simply absent will be written on the next
    // store.
    if (key.is_unread(name)) m_unread[name] = std::move(value);
}

bool tk_serializer::serialize_item(tk_reg_key& key, const char* name, bool& value, bool store)
{
    if (!key.is_open()) return false;
    // The text form "1" or "0" is what is compared against the noted value, since notes are kept
    // as text.
    const std::string as_text = value ? "1" : "0";
    if (store)
        return keeps_unread_line(key, name, as_text) || key.set_value(value ? 1u : 0u, name) == tk_reg_success;
    std::uint32_t number = 0;
    // A failed read leaves the value as it was, and that value is what gets noted.
    if (key.get_value(number, name) != tk_reg_success) {
        note_unread(key, name, as_text);
        return false;
    }
    value = number != 0;
    return true;
}

bool tk_serializer::serialize_item(tk_reg_key& key, const char* name, std::uint32_t& value, bool store)
{
    if (!key.is_open()) return false;
    if (store)
        return keeps_unread_line(key, name, std::to_string(value)) || key.set_value(value, name) == tk_reg_success;
    if (key.get_value(value, name) == tk_reg_success) return true;
    note_unread(key, name, std::to_string(value));
    return false;
}

bool tk_serializer::serialize_item(tk_reg_key& key, const char* name, std::int32_t& value, bool store)
{
    // Passes the value through as its 32-bit pattern, for example -1 is stored as 4294967295 and
    // reads back as -1. On failure the value is not touched.
    std::uint32_t number = static_cast<std::uint32_t>(value);
    if (!serialize_item(key, name, number, store)) return false;
    value = static_cast<std::int32_t>(number);
    return true;
}

bool tk_serializer::serialize_item(tk_reg_key& key, const char* name, std::string& value, bool store)
{
    if (!key.is_open()) return false;
    if (store) return keeps_unread_line(key, name, value) || key.set_value(value.c_str(), name) == tk_reg_success;
    if (key.get_value(value, name) == tk_reg_success) return true;
    note_unread(key, name, value);
    return false;
}

bool tk_serializer::serialize_item(tk_reg_key& key, const wchar_t* name, std::wstring& value, bool store)
{
    if (!key.is_open()) return false;
    // The name and value are noted and compared as UTF-8, which is the form is_unread and the
    // settings file use.
    const std::string utf8_name = tk_unicode_to_utf8(name);
    if (store)
        return keeps_unread_line(key, utf8_name, tk_unicode_to_utf8(value)) ||
               key.set_value(value.c_str(), name) == tk_reg_success;
    if (key.get_value(value, name) == tk_reg_success) return true;
    note_unread(key, utf8_name, tk_unicode_to_utf8(value));
    return false;
}
