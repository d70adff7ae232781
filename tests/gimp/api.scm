; The GIMP 2.10 procedures that cases.scm calls, under the names it uses for both GIMP versions.
(define (image-count) (car (gimp-image-list)))
(define (layer-of image) (car (gimp-image-get-active-drawable image)))
(define (layer-count image) (car (gimp-image-get-layers image)))
(define (image-type image) (car (gimp-image-base-type image)))
(define (image-width image) (car (gimp-image-width image)))
(define (image-height image) (car (gimp-image-height image)))
(define (compare-drawables first second) (lumarine-test-compare RUN-NONINTERACTIVE first second))
(define (describe-image image) (car (lumarine-test-describe RUN-NONINTERACTIVE image)))

(define (lumarine-open path) (car (file-lumarine-png-load RUN-NONINTERACTIVE path path)))
(define (lumarine-export image path)
  (file-lumarine-png-save RUN-NONINTERACTIVE image (layer-of image) path path)
  #t)
; The choices of GIMP's own PNG export that a file of the module's follows, all on, and the
; colours of fully transparent pixels kept.
(define (lumarine-export-keeping-transparent image path)
  (file-lumarine-png-save2 RUN-NONINTERACTIVE image (layer-of image) path path 1 1 1 1 1)
  #t)
; GIMP's own PNG export with its default settings.
(define (file-png-export-defaults image path)
  (file-png-save-defaults RUN-NONINTERACTIVE image (layer-of image) path path))
; file-png's saved defaults: no bKGD and no tIME, transparent colours kept. #f where GIMP has no
; such saved defaults.
(define (save-png-defaults-without-background-and-time)
  (file-png-set-defaults 0 9 0 0 0 1 0 1 1)
  #t)
; GIMP 2.10's procedures take what to include from file-png's saved defaults (above), not as
; arguments.
(define exports-take-what-to-include #f)
(define (set-comment image text) (gimp-image-attach-parasite image (list "gimp-comment" 1 text)))
(define (lumarine-about) (car (plug-in-lumarine-about RUN-NONINTERACTIVE)))
(define (lumarine-file-png-load path) (car (file-png-load RUN-NONINTERACTIVE path path)))
(define (load-by-name path) (car (gimp-file-load RUN-NONINTERACTIVE path path)))
(define (export-by-name image path) (gimp-file-save RUN-NONINTERACTIVE image (layer-of image) path path))
; The image's samples as raw data, interleaved, 16-bit ones in this machine's byte order.
(define (save-raw image path) (file-raw-save2 RUN-NONINTERACTIVE image (layer-of image) path path 0 0))

(define (new-layer image width height type)
  (car (gimp-layer-new image width height type "Background" 100 LAYER-MODE-NORMAL)))
(define (noise-fill drawable)
  (plug-in-rgb-noise RUN-NONINTERACTIVE (car (gimp-item-get-image drawable)) drawable TRUE FALSE 0.4 0.4 0.4 0.4))
(define (use-gradient name) (gimp-context-set-gradient name))
; A text layer, or #f when GIMP made none (a GIMP without fonts answers -1).
(define (text-layer image x y words size font)
  (let ((layer (car (gimp-text-fontname image -1 x y words 0 TRUE size PIXELS font))))
    (if (= layer -1) #f layer)))
