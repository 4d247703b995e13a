import { Field, TextInput } from './Field';

export interface PassphraseFieldProps {
  label?: string;
  placeholder: string;
  value: string;
  onChange: (value: string) => void;
  // Enter in the field, unless it is disabled.
  onEnter?: () => void;
  disabled?: boolean;
  invalid?: boolean;
}

// A labelled secret: the vault's and the backups' passphrases.
export function PassphraseField({ label = 'Passphrase', placeholder, value, onChange, onEnter, disabled, invalid }: PassphraseFieldProps) {
  return (
    <Field label={label}>
      <TextInput
        type="password"
        placeholder={placeholder}
        value={value}
        disabled={disabled}
        invalid={invalid}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={(e) => e.key === 'Enter' && !disabled && onEnter?.()}
      />
    </Field>
  );
}
