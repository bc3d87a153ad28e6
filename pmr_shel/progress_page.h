#pragma once
// "Step 7 of 7": starts the conversion on its own thread when it becomes
// current and shows its progress (the run's lines in the log box, a bar and
// the table being converted) by polling the conversion object on the shell's
// progress timer; turns to the finish page when the run has finished.
//
// The run's worker (conversion_worker) is an object living on the page's run
// thread: it calls the conversion object there and reports its end with a
// signal, which reaches the page queued on the window thread. The run's lines
// and questions cross to the window thread as the shell's calls do.
//
// Cancel during a run asks first; the run goes on meanwhile. When it ended
// while the question was open, nothing is cancelled: the user is told and the
// finish page shows the result. Otherwise the page says that the run is
// stopping and asks the run to stop (the stop flag the run checks per row and
// per table); the wizard stays open, deaf to Cancel, while the run winds down
// and goes on serving its lines and questions. When the worker says it has
// ended, one box says what was kept and how a rerun completes it, and only
// then does the wizard close (a run that completed all the same is shown on
// the finish page instead).

#include <QObject>
#include <QString>
#include <QThread>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "GUI2/wizard_page.h"

class tk_thread_functor;

// Runs one conversion on the thread it was moved to.
class conversion_worker : public QObject {
    Q_OBJECT
public:
    explicit conversion_worker(tk_thread_functor& work) : m_work(work) {}

public slots:
    // Calls the conversion object; nothing leaves by exception.
    void run();

signals:
    // The conversion object has returned.
    void finished();

private:
    tk_thread_functor& m_work;
};

class progress_page : public wizard_page {
    Q_OBJECT
public:
    explicit progress_page(QWidget* parent = nullptr);
    ~progress_page() override;

    bool page_init() override;
    void on_timer() override;
    bool on_cancel() override;

    // The bar position: the finished items' share plus the current item's
    // share of its rows, scaled by the number of items; always 0 to 100.
    static int bar_position(std::uint32_t items_total, std::uint32_t items_done, std::uint64_t record_count,
                            std::uint64_t records_done) noexcept;
    // Whether the run is past its last table: every item done, or the counters
    // cleared after the last one (items_seen: this run counted items before),
    // while it still builds keys and views or writes its script to disk.
    static bool past_last_item(std::uint32_t items_total, std::uint32_t items_done, bool items_seen) noexcept;
    // The label text for the current table ("" when none); long names are cut.
    static QString table_label(const std::wstring& current_table);
    // The label text once every table is done.
    static constexpr const char* finishing_label = "Finishing: indexes, foreign keys and views";

    // Where a stopped run ended, as the conversion object's counters tell it.
    struct stopped_run {
        bool live = true;                // a live database (else a script file)
        std::wstring table;              // the table being converted ("" when none)
        std::uint64_t rows_kept = 0;     // its rows written before the stop
        std::uint64_t rows_total = 0;    // its rows in the source (0: not known)
        std::uint32_t items_total = 0;   // tables and queries of the run
        std::uint32_t items_done = 0;    // of them begun or done, the stopped one included
        std::size_t views_made = 0;      // a stop while the views were made: how many were
        std::vector<std::wstring> left_undone;  // tables left without some keys, indexes or NOT NULL
        // Tables the run made and wrote rows into without a primary or unique key: a rerun with
        // Merge would add their rows again.
        std::vector<std::wstring> keyless;
        int mode = 0;  // the run's mode for an existing destination (udb_mode_*)
    };
    // The box shown after a stop: what was kept, what is missing, and how a
    // rerun completes it.
    static std::wstring stop_report(const stopped_run& run);

    // A conversion was started and its worker has not yet said that it ended.
    bool is_running() const noexcept { return m_running; }

    // Shows the text under the log box, cut with "..." to the page's width
    // (the whole text in its tooltip then).
    void show_label(const QString& text);

protected:
    // The work of a run: the conversion object.
    tk_thread_functor* create_functor();
    void resizeEvent(QResizeEvent* event) override;

private slots:
    // The worker has ended its run (queued from the run thread).
    void on_run_finished();

private:
    // The counters of the run that just stopped.
    static stopped_run stopped_facts();

    void start_run();
    // Asks the running conversion to stop; the wizard ignores Cancel until
    // the worker has ended.
    void begin_stop();
    void fit_label();

    QThread m_run_thread;                 // the worker (conversion_worker) lives there
    tk_thread_functor* m_work = nullptr;  // the running conversion (not owned)
    bool m_running = false;
    bool m_stopping = false;
    bool m_items_seen = false;  // the run has counted its items
    QString m_label_text;
};
