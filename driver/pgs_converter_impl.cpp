/*
 * Wraps the PostgreSQL engine this object owns for the destination side. It connects with the
 * stored settings, lists a database's schemas, and checks whether one exists. Each schema check
 * opens the database anew and treats read errors as an empty list.
 */
#include "driver/pgs_converter_impl.h"

#include "TK/tk_log.h"
#include "TK/tk_strings.h"
#include "pg_target/pgs_database.h"

pgs_converter_impl::pgs_converter_impl() : m_engine(std::make_unique<pgs_engine>())
{
    tk_write_log(2, "pgs_converter_impl::ctor");
}

pgs_converter_impl::~pgs_converter_impl() = default;

void pgs_converter_impl::connect_pgs_server(const std::string& database_name)
{
    tk_write_log(2, "pgs_converter_impl::connect_pgs_server(%s)", database_name.c_str());
    // Reads the fields as they stand at call time, so host, user, password and port must be set
    // before this is called.
    m_engine->connect(pgs_host, pgs_user, pgs_password, database_name, pgs_port);
}

std::vector<std::wstring> pgs_converter_impl::get_pgs_schemas(const std::wstring& database_name)
{
    tk_write_wlog(2, L"pgs_converter_impl::get_pgs_schemas(%s)", database_name.c_str());
    std::vector<std::wstring> schemas;
    try {
        std::unique_ptr<pgs_database> db = m_engine->open_db(database_name, 1, std::wstring());
        if (db)
            db->get_schema_info(schemas);
    } catch (const tk_exception& e) {
        tk_write_log(3, "Cannot extract list of schemas: %s", e.what());
    }
    return schemas;
}

bool pgs_converter_impl::is_schema_exist(const std::wstring& database_name, const std::wstring& schema,
                                         bool case_sens)
{
    tk_write_wlog(2, L"pgs_converter_impl::is_schema_exist('%s','%s')", database_name.c_str(), schema.c_str());
    // With case-sensitive names the run writes the schema as it is named (it folds none): only
    // that exact name is the same schema ("xb_s5" is not "Xb_S5").
    for (const std::wstring& name : get_pgs_schemas(database_name)) {
        tk_write_wlog(1, L"Compare '%s' with '%s'", schema.c_str(), name.c_str());
        if (case_sens ? schema == name : tk_equal_no_case(schema, name)) {
            tk_write_log(1, "Schema exists");
            return true;
        }
    }
    // Also reached when the schemas could not be read, so "does not exist" may mean the list came
    // back empty.
    tk_write_log(1, "Schema does not exist");
    return false;
}

void pgs_converter_impl::set_pgs_schema(const std::wstring& schema)
{
    tk_write_wlog(1, L"pgs_converter_impl::set_pgs_schema(%s)", schema.c_str());
    // Stored as given, even empty; tables_schema then yields public.
    pgs_schema = schema;
}
