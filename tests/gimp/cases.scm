; The cases that GimpPlugInTest runs inside one GIMP start (Script-Fu, loaded by a batch command).
; Each case writes one line to the results file: "KIND NAME ok key value ..." or
; "KIND NAME failed key value ... message TEXT"; the test program reads the lines and judges them.
; The last line is "done", so that a GIMP that stopped half-way is told from one that finished.
; What differs between GIMP 2.10 and GIMP 3 (the names and arguments of procedures) is in an API
; file of each version, loaded before this one: tests/gimp/api.scm, tests/gimp3/api.scm.

(define lumarine-port #f)
(define lumarine-error "")

; Script-Fu reports a failed procedure through *error-hook*; keep its text, then unwind to the
; innermost catch as the standard hook does.
(define (lumarine-note-error . args)
  (set! lumarine-error
        (apply string-append
               (map (lambda (a) (cond ((string? a) a) ((number? a) (number->string a)) (else ""))) args)))
  (apply throw args))
(set! *error-hook* lumarine-note-error)

(define (attempt thunk)
  (set! lumarine-error "")
  (catch #f (thunk)))

(define (one-line text)
  (let loop ((chars (string->list text)) (out '()))
    (cond ((null? chars) (list->string (reverse out)))
          ((or (char=? (car chars) #\newline) (char=? (car chars) #\return)) (loop (cdr chars) (cons #\space out)))
          (else (loop (cdr chars) (cons (car chars) out))))))

(define (report . words)
  (for-each (lambda (w)
              (display (cond ((number? w) (number->string w)) ((string? w) (one-line w)) (else "?")) lumarine-port)
              (display " " lumarine-port))
            words)
  (newline lumarine-port))

(define (shape-words image)
  (list "type" (image-type image)
        "precision" (car (gimp-image-get-precision image))
        "alpha" (car (gimp-drawable-has-alpha (layer-of image)))
        "layers" (layer-count image)
        "width" (image-width image)
        "height" (image-height image)))
(define (compare-words first second)
  (let ((d (compare-drawables first second)))
    (list "largest" (car d) "differing" (cadr d))))

; A file opened through Lumarine and through GIMP's own PNG plug-in; then the Lumarine image
; exported through Lumarine and opened again, which must give the same image (the colours of
; transparent pixels kept, so that every sample can be compared).
(define (open-case dir name)
  (let* ((path (string-append dir "/" name ".png"))
         (again (string-append dir "/" name ".again.png"))
         (ours (attempt (lambda () (lumarine-open path))))
         (ours-error lumarine-error))
    (if (not ours)
        (report "open" name "failed" "message" ours-error)
        (let* ((theirs (lumarine-file-png-load path))
               (exported (attempt (lambda () (lumarine-export-keeping-transparent ours again))))
               (back (if exported (attempt (lambda () (lumarine-open again))) #f)))
          (apply report
                 (append (list "open" name "ok") (shape-words ours)
                         (list "gimp-type" (image-type theirs)
                               "gimp-precision" (car (gimp-image-get-precision theirs)))
                         (compare-words (layer-of ours) (layer-of theirs))
                         (if back
                             (let ((d (compare-drawables (layer-of ours) (layer-of back))))
                               (list "again-largest" (car d) "again-differing" (cadr d)))
                             (list "again-largest" -1 "again-message" lumarine-error))))
          (gimp-image-delete ours)
          (gimp-image-delete theirs)
          (if back (gimp-image-delete back))))))

; A file with what the module leaves to its host (a colour key, a profile, gamma, a comment, a
; resolution): opened through Lumarine and through GIMP's own PNG plug-in, the pixels compared and
; the metadata of each described by the tests' plug-in.
(define (metadata-case dir name)
  (let* ((path (string-append dir "/" name ".png"))
         (ours (attempt (lambda () (lumarine-open path))))
         (ours-error lumarine-error))
    (if (not ours)
        (report "metadata" name "failed" "message" ours-error)
        (let ((theirs (lumarine-file-png-load path)))
          (apply report
                 (append (list "metadata" name "ok") (shape-words ours)
                         (list "gimp-alpha" (car (gimp-drawable-has-alpha (layer-of theirs)))
                               "gimp-precision" (car (gimp-image-get-precision theirs)))
                         (compare-words (layer-of ours) (layer-of theirs))
                         (list "ours" (describe-image ours) "theirs" (describe-image theirs))))
          (gimp-image-delete ours)
          (gimp-image-delete theirs)))))

; A file that Lumarine must refuse: the error, and no image left behind.
(define (open-failure-case dir name)
  (let* ((path (string-append dir "/" name ".png"))
         (before (image-count))
         (ours (attempt (lambda () (lumarine-open path)))))
    (if ours
        (begin (report "refuse" name "ok" "images" (- (image-count) before)) (gimp-image-delete ours))
        (report "refuse" name "failed" "images" (- (image-count) before) "message" lumarine-error))))

; An image that GIMP made, exported through Lumarine and opened again by GIMP's own PNG plug-in,
; compared with what the image shows (its visible layers merged, indexed colours as RGB), the
; colours of transparent pixels kept. The reference is also written as raw samples, for lumarine
; save to make the same PNG from.
(define (reference-of image)
  (let ((copy (car (gimp-image-duplicate image))))
    (gimp-image-merge-visible-layers copy CLIP-TO-IMAGE)
    (if (= (image-type copy) INDEXED) (gimp-image-convert-rgb copy))
    copy))

(define (export-case dir name image)
  (let* ((path (string-append dir "/" name ".png"))
         (raw (string-append dir "/" name ".raw"))
         (before (image-count))
         (ours (attempt (lambda () (lumarine-export-keeping-transparent image path)))))
    (if (not ours)
        (report "export" name "failed" "message" lumarine-error)
        (let* ((back (lumarine-file-png-load path))
               (reference (reference-of image)))
          (save-raw reference raw)
          (apply report
                 (append (list "export" name "ok") (shape-words back)
                         (list "source-type" (image-type image)
                               "source-precision" (car (gimp-image-get-precision image))
                               "source-layers" (layer-count image)
                               "reference-alpha" (car (gimp-drawable-has-alpha (layer-of reference)))
                               "images" (- (image-count) before 2))
                         (compare-words (layer-of reference) (layer-of back))))
          (gimp-image-delete reference)
          (gimp-image-delete back)))
    (gimp-image-delete image)))

(define (export-failure-case name image path)
  (let ((ours (attempt (lambda () (lumarine-export image path)))))
    (if ours
        (report "try-export" name "ok")
        (report "try-export" name "failed" "message" lumarine-error))
    (gimp-image-delete image)))

; Images made by GIMP.
(define (new-image width height type precision)
  (let* ((image (car (gimp-image-new-with-precision width height type precision)))
         (layer (new-layer image width height (if (= type GRAY) GRAY-IMAGE RGB-IMAGE))))
    (gimp-image-insert-layer image layer 0 0)
    image))

(define (fill-gradient image from to)
  (gimp-context-set-foreground from)
  (gimp-context-set-background to)
  (gimp-context-set-gradient-fg-bg-rgb)
  (gimp-drawable-edit-gradient-fill (layer-of image) GRADIENT-LINEAR 0 FALSE 1 0 FALSE
                                    0 0 (image-width image) (image-height image))
  image)

(define (add-noise image)
  (noise-fill (layer-of image))
  image)

(define (add-alpha image)
  (let ((layer (layer-of image)))
    (gimp-layer-add-alpha layer)
    ; A transparent band and a gradient of alpha across the rest.
    (gimp-image-select-rectangle image CHANNEL-OP-REPLACE 0 0 (image-width image) 5)
    (gimp-drawable-edit-clear layer)
    (gimp-selection-none image)
    (use-gradient "FG to Transparent")
    (gimp-context-set-foreground '(0 0 0))
    (gimp-context-set-paint-mode LAYER-MODE-ERASE)
    (gimp-drawable-edit-gradient-fill layer GRADIENT-LINEAR 0 FALSE 1 0 FALSE
                                      (image-width image) 0 0 0)
    (gimp-context-set-paint-mode LAYER-MODE-NORMAL)
    image))

(define (add-text image words)
  (gimp-context-set-foreground '(250 240 10))
  ; A GIMP without fonts answers -1 and makes no layer: the case would test nothing.
  (if (not (text-layer image 6 4 words 22 "Sans-serif"))
      (error "GIMP made no text layer (it has no fonts)"))
  image)

(define (with-precision image precision)
  (gimp-image-convert-precision image precision)
  image)

(define (indexed image colours)
  (gimp-image-convert-indexed image CONVERT-DITHER-FS CONVERT-PALETTE-GENERATE colours FALSE FALSE "")
  image)

(define (export-cases dir)
  (define u8 PRECISION-U8-GAMMA)
  (define u16 PRECISION-U16-GAMMA)
  ; A pipe whose reader takes a byte and goes: the export fails, and the exports after it run.
  (export-failure-case "reader-gone" (add-noise (new-image 200 200 RGB u8)) (string-append dir "/gone.fifo"))
  (export-case dir "rgb8-gradient" (fill-gradient (new-image 131 97 RGB u8) '(255 0 0) '(0 40 255)))
  (export-case dir "rgb8-noise" (add-noise (fill-gradient (new-image 90 140 RGB u8) '(10 200 30) '(250 250 250))))
  (export-case dir "rgb8-text" (add-text (fill-gradient (new-image 160 40 RGB u8) '(0 0 90) '(90 0 0)) "Lumarine"))
  (export-case dir "rgba8-alpha" (add-alpha (add-noise (fill-gradient (new-image 70 80 RGB u8) '(0 255 0) '(255 0 255)))))
  (export-case dir "rgba8-text" (add-text (add-alpha (fill-gradient (new-image 120 48 RGB u8) '(9 9 9) '(200 100 0))) "PNG"))
  (export-case dir "gray8-gradient" (fill-gradient (new-image 100 130 GRAY u8) '(0 0 0) '(255 255 255)))
  (export-case dir "gray8-noise" (add-noise (fill-gradient (new-image 66 70 GRAY u8) '(30 30 30) '(220 220 220))))
  (export-case dir "graya8-alpha" (add-alpha (add-noise (new-image 75 66 GRAY u8))))
  (export-case dir "rgb16-gradient" (fill-gradient (new-image 200 90 RGB u16) '(255 255 0) '(0 0 64)))
  (export-case dir "rgb16-noise" (add-noise (fill-gradient (new-image 70 100 RGB u16) '(20 40 60) '(240 200 160))))
  (export-case dir "rgba16-alpha" (add-alpha (add-noise (fill-gradient (new-image 81 77 RGB u16) '(255 0 0) '(0 255 255)))))
  (export-case dir "gray16-noise" (add-noise (fill-gradient (new-image 99 101 GRAY u16) '(0 0 0) '(255 255 255))))
  (export-case dir "graya16-text" (add-text (add-alpha (add-noise (new-image 140 40 GRAY u16))) "16"))
  (export-case dir "indexed-noise" (indexed (add-noise (fill-gradient (new-image 90 60 RGB u8) '(255 0 0) '(0 0 255))) 24))
  (export-case dir "indexed-alpha" (indexed (add-alpha (fill-gradient (new-image 64 64 RGB u8) '(0 90 0) '(255 255 0))) 16))
  (export-case dir "rgb-float" (add-noise (fill-gradient (new-image 80 70 RGB PRECISION-FLOAT-GAMMA) '(0 0 0) '(255 128 0))))
  (export-case dir "rgba-u32-linear" (with-precision (add-alpha (add-noise (new-image 60 50 RGB u16))) PRECISION-U32-LINEAR))
  (export-case dir "gray16-linear" (with-precision (add-noise (new-image 50 60 GRAY u16)) PRECISION-U16-LINEAR))
  (export-case dir "rgb8-linear" (with-precision (fill-gradient (new-image 50 40 RGB u8) '(255 0 0) '(0 0 255)) PRECISION-U8-LINEAR))
  (export-failure-case "wider-than-32767" (new-image 32768 1 RGB u8) (string-append dir "/wide.png"))
  (export-failure-case "empty-name" (new-image 8 8 RGB u8) "")
  (export-failure-case "no-such-directory" (new-image 8 8 RGB u8) (string-append dir "/missing/x.png"))
  ; "-" is a name like any other: GIMP runs in dir, where the file must appear.
  (export-failure-case "named-dash" (fill-gradient (new-image 24 16 RGB u8) '(0 0 0) '(255 255 255)) "-"))

; An image with a profile (opened through Lumarine from a file with iCCP), a comment and a
; resolution of 150 ppi, exported through Lumarine: the file keeps all of it, and no message says
; otherwise.
(define (note-case dir)
  (let ((image (lumarine-open (string-append dir "/iccp.png"))))
    (set-comment image "a comment")
    (gimp-image-set-resolution image 150 150)
    (if (attempt (lambda () (lumarine-export image (string-append dir "/note.png"))))
        (report "note" "export" "ok")
        (report "note" "export" "failed" "message" lumarine-error))
    (gimp-image-delete image)))

; An image exported through Lumarine (NAME.ours.png) and through GIMP's own PNG export with its
; defaults (NAME.theirs.png): the test program compares what the two files hold beside the pixels.
; With `keep`, a third export through Lumarine keeps the colours of transparent pixels.
(define (chunks-case dir name image keep)
  (let* ((base (string-append dir "/" name))
         (ours (attempt (lambda () (lumarine-export image (string-append base ".ours.png")))))
         (ours-error lumarine-error))
    (file-png-export-defaults image (string-append base ".theirs.png"))
    (if keep (lumarine-export-keeping-transparent image (string-append base ".kept.png")))
    (if ours
        (report "chunks" name "ok")
        (report "chunks" name "failed" "message" ours-error))
    (gimp-image-delete image)))

; The same, with both exports asked to include everything they can (GIMP 3's include-* arguments).
(define (chunks-case-including-everything dir name image)
  (let* ((base (string-append dir "/" name))
         (ours (attempt (lambda () (lumarine-export-including-everything image (string-append base ".ours.png")))))
         (ours-error lumarine-error))
    (file-png-export-including-everything image (string-append base ".theirs.png"))
    (if ours
        (report "chunks" name "ok")
        (report "chunks" name "failed" "message" ours-error))
    (gimp-image-delete image)))

(define (with-resolution image x y)
  (gimp-image-set-resolution image x y)
  image)
(define (with-comment image text)
  (set-comment image text)
  image)

(define (chunks-cases dir)
  (define u8 PRECISION-U8-GAMMA)
  (define (opened name) (lumarine-file-png-load (string-append dir "/" name ".png")))
  (chunks-case dir "nothing" (fill-gradient (new-image 40 30 RGB u8) '(255 0 0) '(0 40 255)) #f)
  (chunks-case dir "alpha" (add-alpha (add-noise (fill-gradient (new-image 90 80 RGB u8) '(0 255 0) '(255 0 255)))) #t)
  (chunks-case dir "graya16" (add-alpha (add-noise (new-image 60 50 GRAY PRECISION-U16-GAMMA))) #t)
  (chunks-case dir "resolution" (with-resolution (new-image 30 20 RGB u8) 150 300) #f)
  (chunks-case dir "comment" (with-comment (new-image 30 20 RGB u8) "a comment\nof two lines") #f)
  (chunks-case dir "comment-beyond-latin1" (with-comment (new-image 30 20 GRAY u8) "caf\303\251 \342\234\223") #f)
  (chunks-case dir "icc-profile" (opened "iccp") #f)
  (chunks-case dir "srgb-profile" (opened "iccp-srgb") #f)
  (chunks-case dir "gray-profile" (opened "iccp-gray") #f)
  (chunks-case dir "exif" (opened "comment-and-resolution-beside-exif-and-xmp") #f)
  (if exports-take-what-to-include
      (begin
        (chunks-case-including-everything dir "everything-comment" (with-comment (new-image 30 20 RGB u8) "a comment"))
        (chunks-case-including-everything dir "everything-icc-profile" (opened "iccp"))
        (chunks-case-including-everything dir "everything-gray-profile" (opened "iccp-gray"))
        (chunks-case-including-everything dir "everything-exif" (opened "comment-and-resolution-beside-exif-and-xmp"))))
  ; Last, since it changes them for every later export: file-png's defaults as a user saved them.
  (if (save-png-defaults-without-background-and-time)
      (chunks-case dir "saved-defaults" (add-alpha (add-noise (new-image 50 40 RGB u8))) #f)))

; GIMP's own PNG plug-in keeps "png": a palette file opened by extension becomes an indexed image
; (Lumarine would give RGB), and an indexed image exported by extension stays a palette PNG.
(define (handler-cases dir)
  (let* ((path (string-append dir "/palette8.png"))
         (image (load-by-name path))
         (out (string-append dir "/by-extension.png")))
    (report "handler" "load" "ok" "type" (image-type image))
    (export-by-name image out)
    (gimp-image-delete image)
    (let ((back (lumarine-file-png-load out)))
      (report "handler" "save" "ok" "type" (image-type back))
      (gimp-image-delete back))))

(define (about-case path)
  (let ((text (attempt (lambda () (lumarine-about)))))
    (if text
        (let ((port (open-output-file path)))
          (display text port)
          (close-output-port port)
          (report "about" "text" "ok"))
        (report "about" "text" "failed" "message" lumarine-error))))

(define (lumarine-run-cases results dir open-names refuse-names metadata-names)
  (set! lumarine-port (open-output-file results))
  (for-each (lambda (name) (open-case dir name)) open-names)
  (for-each (lambda (name) (metadata-case dir name)) metadata-names)
  (for-each (lambda (name) (open-failure-case dir name)) refuse-names)
  (export-cases dir)
  (note-case dir)
  (chunks-cases dir)
  (handler-cases dir)
  (about-case (string-append dir "/about.txt"))
  (report "done")
  (close-output-port lumarine-port))

; The start with the file-size limit and an unwritable folder: exports that must fail and leave
; the folders as they were, and a small one that must succeed under the same limit.
(define (lumarine-run-restricted-cases results dir)
  (set! lumarine-port (open-output-file results))
  (export-failure-case "disk-full" (add-noise (new-image 1200 1000 RGB PRECISION-U8-GAMMA))
                       (string-append dir "/full/existing.png"))
  (export-failure-case "unwritable-directory" (new-image 16 16 RGB PRECISION-U8-GAMMA)
                       (string-append dir "/locked/new.png"))
  ; A writable file in the same folder is written over in place, as GIMP's own plug-in replaces it.
  (export-failure-case "writable-file-in-locked-directory"
                       (fill-gradient (new-image 20 12 RGB PRECISION-U8-GAMMA) '(0 0 0) '(255 255 255))
                       (string-append dir "/locked/writable.png"))
  (export-failure-case "small-under-the-limit" (fill-gradient (new-image 16 16 RGB PRECISION-U8-GAMMA) '(0 0 0) '(255 255 255))
                       (string-append dir "/full/small.png"))
  (report "done")
  (close-output-port lumarine-port))

; The starts whose module file cannot be had: named by LUMARINE_MODULE and missing, or in none of
; the places the plug-in looks.
(define (lumarine-run-missing-module-cases results dir)
  (set! lumarine-port (open-output-file results))
  (open-failure-case dir "rgb8")
  (export-failure-case "module-missing" (new-image 8 8 RGB PRECISION-U8-GAMMA) (string-append dir "/none.png"))
  (report "done")
  (close-output-port lumarine-port))

; The start in which the plug-in is ended from outside (the test program watches its process): a
; small file, then a file of a hundred compressed texts opened through Lumarine, and the latter
; through GIMP's own plug-in, while the plug-ins' memory is measured; then a large export, during which the plug-in gets SIGTERM.
(define (lumarine-run-ending-cases results dir)
  (set! lumarine-port (open-output-file results))
  ; A small file first: the plug-in's peak without the texts.
  (gimp-image-delete (lumarine-open (string-append dir "/plain.png")))
  (let ((ours (attempt (lambda () (lumarine-open (string-append dir "/texts.png"))))))
    (if ours
        (begin (report "texts" "lumarine" "ok") (gimp-image-delete ours))
        (report "texts" "lumarine" "failed" "message" lumarine-error)))
  (gimp-image-delete (lumarine-file-png-load (string-append dir "/texts.png")))
  (report "texts" "file-png" "ok")
  (export-failure-case "terminated" (add-noise (new-image 3000 3000 RGB PRECISION-U8-GAMMA))
                       (string-append dir "/ending/terminated.png"))
  (report "done")
  (close-output-port lumarine-port))

; The start that the test program kills (GIMP itself, by SIGKILL) during a large export: the
; plug-in finds its pipe to GIMP closed. No results: GIMP does not live to write them.
(define (lumarine-run-killed-cases dir)
  (lumarine-export (add-noise (new-image 3000 3000 RGB PRECISION-U8-GAMMA)) (string-append dir "/killed/gone.png")))
