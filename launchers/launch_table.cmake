# The launch table: one command executable a row.
#
#              command name         kind          module path                          function     GUI
launch_entry(quireon-customize    reexecuting   quireon.customize.ui                 main         0)
launch_entry(quireon-complete     reexecuting   quireon.utils.complete               main         0)
launch_entry(web-fetch            reexecuting   quireon.web.fetch.simple             main         0)
launch_entry(tome-meta            reexecuting   quireon.ebooks.metadata.cli          main         0)
launch_entry(tome-device          reexecuting   quireon.devices.cli                  main         0)
launch_entry(fetch-tome-metadata  reexecuting   quireon.ebooks.metadata.sources.cli  main         0)
launch_entry(tome-polish          reexecuting   quireon.ebooks.oeb.polish.main       main         0)
launch_entry(markdown-quireon     reexecuting   markdown.__main__                    run          0)
launch_entry(quireondb            reexecuting   quireon.db.cli.main                  main         0)
launch_entry(quireon-smtp         reexecuting   quireon.utils.smtp                   main         0)
launch_entry(tome-viewer          direct        quireon.gui_launch                   tome_viewer  1)
launch_entry(lrf-reader           direct        quireon.gui2.lrf_renderer.main       main         1)
launch_entry(tome-edit            direct        quireon.gui_launch                   tome_edit    1)
launch_entry(quireon-parallel     direct        quireon.utils.ipc.worker             main         0)
