; The GIMP 3 procedures that file_png_bench.py calls, under the names it uses for both GIMP
; versions. Plug-in procedures take named arguments; GIMP's own take them in order.
(define (bench-layer-of image) (vector-ref (car (gimp-image-get-layers image)) 0))
; A gradient with noise over it: a photograph's entropy, so that neither side gains by filtering.
(define (bench-make-image side precision)
  (let* ((image (car (gimp-image-new-with-precision side side RGB precision)))
         (layer (car (gimp-layer-new image "Background" side side RGB-IMAGE 100 LAYER-MODE-NORMAL))))
    (gimp-image-insert-layer image layer 0 0)
    (gimp-context-set-foreground '(250 20 10))
    (gimp-context-set-background '(10 60 240))
    (gimp-context-set-gradient-fg-bg-rgb)
    (gimp-drawable-edit-gradient-fill layer GRADIENT-LINEAR 0 FALSE 1 0 FALSE 0 0 side side)
    (gimp-drawable-merge-new-filter layer "gegl:noise-rgb" 0 LAYER-MODE-REPLACE 1.0
      "independent" TRUE "correlated" FALSE "red" 0.05 "green" 0.05 "blue" 0.05 "seed" 7)
    image))
(define PRECISION-8 PRECISION-U8-NON-LINEAR)
(define PRECISION-16 PRECISION-U16-NON-LINEAR)
(define (bench-lumarine-export image path)
  (file-lumarine-png-export #:run-mode RUN-NONINTERACTIVE #:image image #:file path))
; GIMP's own export with its defaults (compression 9, the chunks file-png writes by default).
(define (bench-png-export image path)
  (file-png-export #:run-mode RUN-NONINTERACTIVE #:image image #:file path))
; ... and at zlib's default level, the one the module writes at.
(define (bench-png-export-6 image path)
  (file-png-export #:run-mode RUN-NONINTERACTIVE #:image image #:file path #:compression 6))
(define (bench-lumarine-open path) (car (file-lumarine-png-load #:run-mode RUN-NONINTERACTIVE #:file path)))
(define (bench-png-open path) (car (file-png-load #:run-mode RUN-NONINTERACTIVE #:file path)))
(define (bench-delete image) (gimp-image-delete image))
