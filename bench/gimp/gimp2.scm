; The GIMP 2.10 procedures that file_png_bench.py calls, under the names it uses for both GIMP
; versions.
(define (bench-layer-of image) (car (gimp-image-get-active-drawable image)))
; A gradient with noise over it: a photograph's entropy, so that neither side gains by filtering.
(define (bench-make-image side precision)
  (let* ((image (car (gimp-image-new-with-precision side side RGB precision)))
         (layer (car (gimp-layer-new image side side RGB-IMAGE "Background" 100 LAYER-MODE-NORMAL))))
    (gimp-image-insert-layer image layer 0 0)
    (gimp-context-set-foreground '(250 20 10))
    (gimp-context-set-background '(10 60 240))
    (gimp-context-set-gradient-fg-bg-rgb)
    (gimp-drawable-edit-gradient-fill layer GRADIENT-LINEAR 0 FALSE 1 0 FALSE 0 0 side side)
    (plug-in-rgb-noise RUN-NONINTERACTIVE image layer TRUE FALSE 0.05 0.05 0.05 0)
    image))
(define PRECISION-8 PRECISION-U8-GAMMA)
(define PRECISION-16 PRECISION-U16-GAMMA)
(define (bench-lumarine-export image path)
  (file-lumarine-png-save RUN-NONINTERACTIVE image (bench-layer-of image) path path))
; GIMP's own export with its defaults (compression 9, the chunks file-png writes by default).
(define (bench-png-export image path)
  (file-png-save-defaults RUN-NONINTERACTIVE image (bench-layer-of image) path path))
; ... and at zlib's default level, the one the module writes at; the other settings file-png's
; defaults (background, no gamma, no offset, resolution, time, comment, transparent colours).
(define (bench-png-export-6 image path)
  (file-png-save2 RUN-NONINTERACTIVE image (bench-layer-of image) path path FALSE 6 TRUE FALSE FALSE TRUE TRUE TRUE TRUE))
(define (bench-lumarine-open path) (car (file-lumarine-png-load RUN-NONINTERACTIVE path path)))
(define (bench-png-open path) (car (file-png-load RUN-NONINTERACTIVE path path)))
(define (bench-delete image) (gimp-image-delete image))
